-- A bye is not a defeat: take the byes back out of the defeat counts, where that leaves no
-- count below zero.

UPDATE equipes
SET nb_defaites = nb_defaites - nb_byes
WHERE nb_byes > 0 AND nb_defaites >= nb_byes;
