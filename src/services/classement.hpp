#pragma once

// Standings of a Swiss tournament: the teams' stored totals plus the tie-breaks computed
// from the finished matches (Buchholz, truncated Buchholz, score difference), the order and
// the shared ranks. Computed on demand and never stored.

#include <cstdint>
#include <vector>

#include "models/equipe.hpp"
#include "models/match_.hpp"
#include "models/views.hpp"

namespace sql {
class Connection;
}  // namespace sql

namespace services::classement {

using models::LigneClassement;

// One row per team, leader first, ranks set. Pure: no I/O, no log, no failure.
// Runs in O(matches + teams log teams).
std::vector<LigneClassement> calculer_classement(const std::vector<models::equipe::Equipe>& equipes,
                                                 const std::vector<models::match_::Match>& matchs);

// Reads the tournament's teams (by name) and its finished matches (by id), then computes.
// An unknown tournament gives an empty standings.
std::vector<LigneClassement> calculer_par_tournoi(sql::Connection& conn, std::int64_t id_tournoi);

}  // namespace services::classement
