-- Courts per tournament (existing tournaments get one) and a referee team per match.

ALTER TABLE tournois ADD COLUMN nb_terrains INTEGER NOT NULL DEFAULT 1 CHECK(nb_terrains >= 1);

ALTER TABLE matchs ADD COLUMN arbitre_equipe_id INTEGER REFERENCES equipes(id);

CREATE INDEX IF NOT EXISTS idx_matchs_arbitre ON matchs(arbitre_equipe_id);
