#pragma once

// The knockout stage after the Swiss rounds: creating a tournament's final phase, starting it
// (the standings cut into an upper and a lower group, each with its first tour), scoring
// knockout matches by sets and closing tours until both group finals are played.
//
// Every operation runs on the connection of the caller's unit of work. The ones that change
// something belong in one write unit (db::write) together with the reads of their reply: a
// start, a close or a score entry then commits whole or not at all, and two requests for the
// same phase, tour or match are served one after the other, the second seeing the first's
// result. Refusals are thrown as models::AppError before anything is written and are not
// logged here; the steps log DEBUG under korvane::services::phase_finale.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "models/phase_finale.hpp"

namespace sql {
class Connection;
}  // namespace sql

namespace services::phase_finale {

using models::phase_finale::GroupeBracket;
using models::phase_finale::MatchEliminatoire;
using models::phase_finale::ModeAppariement;
using models::phase_finale::PhaseFinale;
using models::phase_finale::PhaseFinaleAvecBracket;
using models::phase_finale::TourEliminatoire;

// Creation.

// Stores the tournament's phase "en_attente" after checking, in this order: NotFound
// "Tournoi #{}"; BadRequest unless the tournament is "en_cours"; BadRequest without any round;
// UnprocessableEntity while a round is not "terminee"; BadRequest for fewer than 2 teams above
// or below the cut; Conflict "Une phase finale existe déjà pour ce tournoi" (also when another
// creation stored one first).
PhaseFinale creer_phase(sql::Connection& conn, std::int64_t id_tournoi,
                        std::uint32_t nb_qualifies_haut, ModeAppariement mode_appariement);

// Start.

// Cuts the current standings into the groups, shares the courts and generates each non-empty
// group's first tour, then sets the phase "en_cours". The caller has checked that the phase is
// "en_attente" in the same write unit. NotFound "Phase finale #{}", "Tournoi #{}"; BadRequest
// from generer_premier_tour for a group of fewer than 2 teams.
void demarrer_phase(sql::Connection& conn, std::int64_t id_phase);

// The courts of the upper and the lower group: none without courts; all of them to the upper
// group when the lower one is empty; else the upper group's share of the teams, rounded down
// but at least 1, and the rest to the lower group. Exact for every 32-bit count.
std::pair<std::uint32_t, std::uint32_t> partager_terrains(std::uint32_t nb_terrains,
                                                          std::uint32_t nb_haut,
                                                          std::uint32_t nb_bas);

// First tour of a group.

// One planned match of a first tour: a bye when equipe_2 is absent.
struct Appariement {
  std::int64_t equipe_1 = 0;
  std::optional<std::int64_t> equipe_2;

  friend bool operator==(const Appariement&, const Appariement&) = default;
};

// The entries of a first tour for teams given best seed first: the byes up to the next power
// of two go to the best seeds, in order; the others meet best against worst ("classement") or
// in consecutive pairs of a uniform shuffle drawn from `aleatoire` ("aleatoire"). Needs at
// least 2 teams.
std::vector<Appariement> apparier_equipes(const std::vector<std::int64_t>& equipes,
                                          ModeAppariement mode, std::mt19937_64& aleatoire);

// The name of a tour k tours before its group's final inclusive: "Finale", "Demi-finale",
// "Quart de finale", "Huitième de finale", "Seizième de finale", then "Tour {k}".
std::string nom_tour(std::uint32_t k);

// Stores the group's first tour (numbered after the group's existing tours) and its matches;
// byes are won at once, real matches get courts 1, 2, 3 ... when the group has any.
// BadRequest "Un groupe doit avoir au moins 2 équipes, reçu : {}".
TourEliminatoire generer_premier_tour(sql::Connection& conn, std::int64_t id_phase,
                                      GroupeBracket groupe,
                                      const std::vector<std::int64_t>& equipes,
                                      ModeAppariement mode_appariement, std::uint32_t nb_terrains);

// Closing a tour.

// Closes a tour whose matches all have a winner and returns the group's next tour, or nothing
// when it was the group's final (then the phase ends once the other group's final is closed).
// NotFound "Tour éliminatoire #{}"; UnprocessableEntity while a match has no winner; Conflict
// "Le tour éliminatoire #{} est déjà terminé" for a tour already closed that was not a final
// (its next tour exists). Closing a final again changes nothing and returns nothing.
std::optional<TourEliminatoire> terminer_tour(sql::Connection& conn, std::int64_t id_tour);

// The next tour of `tour`'s group from its winners (at least 2) paired in order; an odd last
// winner gets a bye, won at once. No courts.
TourEliminatoire generer_tour_suivant(sql::Connection& conn, const TourEliminatoire& tour,
                                      const std::vector<std::int64_t>& gagnants);

// After a group final: sets the phase "terminee" when the other group has no tour or its latest
// tour is closed.
void verifier_fin_phase(sql::Connection& conn, const TourEliminatoire& tour);

// Score entry by sets.

// Sets won by each team over the positions both lists have; an equal set counts for nobody.
struct SetsGagnes {
  std::uint32_t equipe_1 = 0;
  std::uint32_t equipe_2 = 0;

  friend bool operator==(const SetsGagnes&, const SetsGagnes&) = default;
};
SetsGagnes compter_sets(const std::vector<std::uint32_t>& score_sets_equipe_1,
                        const std::vector<std::uint32_t>& score_sets_equipe_2);

// Enters the one score of a knockout match; the winner is the team with more sets. NotFound
// "Match éliminatoire #{}"; Conflict for a bye or a match already scored; BadRequest for equal
// sets or a winning side without a team. Returns the match read back.
MatchEliminatoire saisir_score_eliminatoire(sql::Connection& conn, std::int64_t id_match,
                                            const std::vector<std::uint32_t>& score_sets_equipe_1,
                                            const std::vector<std::uint32_t>& score_sets_equipe_2);

// Reads.

// The bracket view of the phase. NotFound "Phase finale #{}".
PhaseFinaleAvecBracket charger_bracket(sql::Connection& conn, std::int64_t id_phase);
std::optional<PhaseFinale> get_phase(sql::Connection& conn, std::int64_t id_phase);
std::optional<PhaseFinale> get_phase_par_tournoi(sql::Connection& conn, std::int64_t id_tournoi);
std::optional<TourEliminatoire> get_tour(sql::Connection& conn, std::int64_t id_tour);
std::vector<MatchEliminatoire> get_matchs_tour(sql::Connection& conn, std::int64_t id_tour);

}  // namespace services::phase_finale
