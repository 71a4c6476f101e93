-- The knockout stage after the Swiss rounds: one final phase per tournament, its bracket
-- rounds in an upper and a lower group, and their matches.

CREATE TABLE IF NOT EXISTS phases_finales (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    id_tournoi INTEGER NOT NULL REFERENCES tournois(id) ON DELETE CASCADE,
    statut TEXT NOT NULL DEFAULT 'en_attente' CHECK (statut IN ('en_attente', 'en_cours', 'terminee')),
    nb_qualifies_haut INTEGER NOT NULL,
    mode_appariement TEXT NOT NULL DEFAULT 'classement' CHECK (mode_appariement IN ('classement', 'aleatoire')),
    date_creation TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (id_tournoi)
);

CREATE TABLE IF NOT EXISTS tours_eliminatoires (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    id_phase_finale INTEGER NOT NULL REFERENCES phases_finales(id) ON DELETE CASCADE,
    groupe TEXT NOT NULL CHECK (groupe IN ('haut', 'bas')),
    numero INTEGER NOT NULL,
    nom TEXT NOT NULL,
    statut TEXT NOT NULL DEFAULT 'en_attente' CHECK (statut IN ('en_attente', 'en_cours', 'terminee')),
    nb_terrains INTEGER NOT NULL DEFAULT 1,
    UNIQUE (id_phase_finale, groupe, numero)
);

-- Set scores are JSON array texts such as '[25, 22, 15]'.
CREATE TABLE IF NOT EXISTS matchs_eliminatoires (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    id_tour INTEGER NOT NULL REFERENCES tours_eliminatoires(id) ON DELETE CASCADE,
    id_equipe_1 INTEGER REFERENCES equipes(id),
    id_equipe_2 INTEGER REFERENCES equipes(id),
    terrain_numero INTEGER,
    position_bracket INTEGER NOT NULL DEFAULT 0,
    est_bye INTEGER NOT NULL DEFAULT 0 CHECK (est_bye IN (0, 1)),
    gagnant_id INTEGER REFERENCES equipes(id),
    score_sets_equipe_1 TEXT,
    score_sets_equipe_2 TEXT,
    statut TEXT NOT NULL DEFAULT 'en_attente' CHECK (statut IN ('en_attente', 'termine'))
);
