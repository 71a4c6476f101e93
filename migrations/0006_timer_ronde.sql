-- Pauses of a round: their accumulated length and the start of the one in progress.

ALTER TABLE rondes ADD COLUMN duree_pause_secondes INTEGER NOT NULL DEFAULT 0;

ALTER TABLE rondes ADD COLUMN pause_debut TIMESTAMP NULL;
