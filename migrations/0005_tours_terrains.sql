-- Waves: the matches of a round are played in successive waves of at most nb_terrains
-- matches, each on its own court.

CREATE TABLE IF NOT EXISTS tours (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    id_ronde INTEGER NOT NULL REFERENCES rondes(id) ON DELETE CASCADE,
    numero INTEGER NOT NULL CHECK(numero >= 1),
    statut TEXT NOT NULL DEFAULT 'en_attente' CHECK(statut IN ('en_attente', 'en_cours', 'terminee')),
    date_debut TEXT,
    date_fin TEXT,
    UNIQUE(id_ronde, numero)
);

CREATE INDEX IF NOT EXISTS idx_tours_ronde ON tours(id_ronde);
CREATE INDEX IF NOT EXISTS idx_tours_statut ON tours(id_ronde, statut);

ALTER TABLE matchs ADD COLUMN id_tour INTEGER REFERENCES tours(id) ON DELETE SET NULL;

ALTER TABLE matchs ADD COLUMN terrain_numero INTEGER CHECK(terrain_numero >= 1);

CREATE INDEX IF NOT EXISTS idx_matchs_tour ON matchs(id_tour);
