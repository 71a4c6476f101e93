/*
 * Read entry points of the final-phase service. Each one forwards to the matching
 * db::repository::phase_finale query on the caller's connection and adds no checks of its own.
 */
#include "db/repository/phase_finale.hpp"
#include "services/phase_finale/phase_finale.hpp"

namespace services::phase_finale {

// A NotFound for an unknown phase comes from the repository call, not from here.
PhaseFinaleAvecBracket charger_bracket(sql::Connection& conn, std::int64_t id_phase) {
  return db::repository::phase_finale::get_avec_bracket(conn, id_phase);
}

std::optional<PhaseFinale> get_phase(sql::Connection& conn, std::int64_t id_phase) {
  return db::repository::phase_finale::get_par_id(conn, id_phase);
}

std::optional<PhaseFinale> get_phase_par_tournoi(sql::Connection& conn, std::int64_t id_tournoi) {
  return db::repository::phase_finale::get_par_tournoi(conn, id_tournoi);
}

std::optional<TourEliminatoire> get_tour(sql::Connection& conn, std::int64_t id_tour) {
  return db::repository::phase_finale::get_tour_par_id(conn, id_tour);
}

std::vector<MatchEliminatoire> get_matchs_tour(sql::Connection& conn, std::int64_t id_tour) {
  return db::repository::phase_finale::get_matchs_par_tour(conn, id_tour);
}

}  // namespace services::phase_finale
