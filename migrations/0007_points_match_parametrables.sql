-- Points for a win, a defeat and a bye, per tournament.

ALTER TABLE tournois ADD COLUMN points_victoire INTEGER NOT NULL DEFAULT 3;

ALTER TABLE tournois ADD COLUMN points_defaite INTEGER NOT NULL DEFAULT 1;

ALTER TABLE tournois ADD COLUMN points_bye INTEGER NOT NULL DEFAULT 1;
