#pragma once

// Score entry and correction of a Swiss match, keeping both teams' running totals in step.
//
// One entry belongs in one write unit (db::write): the reads, the undo of an earlier result, the
// new score, the credits and the automatic close of the round commit together or not at all.
// Two referees scoring the same match at once are serialized: the second sees the first's result
// and becomes a correction.

#include <cstdint>
#include <optional>
#include <vector>

#include "models/match_.hpp"
#include "models/views.hpp"

namespace sql {
class Connection;
}  // namespace sql

namespace services::match_ {

struct ResultatSaisie {
  models::match_::MatchAvecEquipes match;           // read back after the update
  std::vector<models::LigneClassement> classement;  // whole tournament, after the entry
  std::int64_t id_tournoi = 0;                      // tournament of the match's round
  bool est_correction = false;                      // the match was "termine" before
  bool ronde_cloturee = false;                      // this entry closed the round
};

// Enters or corrects the score of a Swiss match. The scores are taken as they are (the caller
// refuses negative ones). Refusals, in this order, all before anything is written:
// NotFound "Match #{}", BadRequest "Impossible de saisir un score pour un match bye",
// NotFound "Ronde #{}", UnprocessableEntity "La ronde #{} n'est pas en cours (statut: {}).
// Démarrez la ronde avant de saisir des scores.", NotFound "Tournoi #{}",
// BadRequest "Un match ne peut pas se terminer sur une égalité".
ResultatSaisie saisir_score(sql::Connection& conn, std::int64_t id, std::int32_t score_equipe_1,
                            std::int32_t score_equipe_2);

// Takes the result the match holds off both teams (a missing score counts 0).
void annuler_resultat(sql::Connection& conn, const models::match_::Match& match,
                      std::int32_t points_victoire, std::int32_t points_defaite);

// Credits the given result to both teams: the winner `points_victoire` and one victory, the
// loser `points_defaite` and one defeat.
void appliquer_resultat(sql::Connection& conn, const models::match_::Match& match,
                        std::int32_t score_equipe_1, std::int32_t score_equipe_2,
                        std::int32_t points_victoire, std::int32_t points_defaite);

// One match with its team names and wave number; nothing when no match has that id.
std::optional<models::match_::MatchAvecEquipes> obtenir_match_avec_equipes(sql::Connection& conn,
                                                                           std::int64_t id);

}  // namespace services::match_
