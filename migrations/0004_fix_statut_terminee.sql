-- migrate: foreign_keys off
-- Closed tournaments are 'archive'; the CHECK on statut keeps the four statuses only.
--
-- SQLite cannot change a CHECK in place, so tournois is rebuilt. The runner switches foreign
-- keys off around this migration: with them on, dropping the old table would cascade into
-- every team, round and match. The child tables name "tournois", so their references resolve
-- to the rebuilt table once it takes the name back.

UPDATE tournois SET statut = 'archive' WHERE statut IN ('terminee', 'termine');

CREATE TABLE tournois_reconstruit (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    nom TEXT NOT NULL CHECK(length(nom) >= 3),
    sport TEXT NOT NULL DEFAULT 'volleyball',
    date_creation TEXT NOT NULL DEFAULT (datetime('now')),
    date_debut TEXT,
    date_fin TEXT,
    statut TEXT NOT NULL DEFAULT 'configuration' CHECK(statut IN ('configuration', 'inscription', 'en_cours', 'archive')),
    nb_rondes INTEGER NOT NULL DEFAULT 0,
    nb_joueurs_par_equipe INTEGER NOT NULL DEFAULT 4 CHECK(nb_joueurs_par_equipe BETWEEN 1 AND 20),
    nb_terrains INTEGER NOT NULL DEFAULT 1 CHECK(nb_terrains >= 1)
);

INSERT INTO tournois_reconstruit (id, nom, sport, date_creation, date_debut, date_fin, statut,
                                  nb_rondes, nb_joueurs_par_equipe, nb_terrains)
SELECT id, nom, sport, date_creation, date_debut, date_fin, statut,
       nb_rondes, nb_joueurs_par_equipe, nb_terrains
FROM tournois;

-- Ids are never reused: the rebuilt table continues the old table's sequence.
DELETE FROM sqlite_sequence WHERE name = 'tournois_reconstruit';
UPDATE sqlite_sequence SET name = 'tournois_reconstruit' WHERE name = 'tournois';

DROP TABLE tournois;

ALTER TABLE tournois_reconstruit RENAME TO tournois;

CREATE INDEX IF NOT EXISTS idx_tournois_statut ON tournois(statut);
