#pragma once

// A tournament's lifecycle (creation while no other is active, start, close) and its progress
// statistics.
//
// Every function runs on the connection of the caller's unit of work; the ones that change a
// tournament belong inside a write unit (db::write), so that a test and the write it allows
// cannot be separated by another request: two creations leave one active tournament, two
// starts or two closes of one tournament succeed once.

#include <cstdint>
#include <limits>
#include <optional>

#include "models/tournoi.hpp"

namespace sql {
class Connection;
}  // namespace sql

namespace services::tournoi {

using models::tournoi::Tournoi;

// Fewest teams a tournament starts with.
inline constexpr std::int64_t kMinEquipes = 4;

// Most Swiss rounds a tournament can have: a count given at creation is at most 20, one fixed
// at start from n teams is ceil(log2 n) + 1, at most 65 for any 64-bit count.
inline constexpr std::int32_t kRondesMax = 65;

// Most points a win, a defeat or a bye may be worth. A team plays at most one match or bye per
// round, so its total stays within kRondesMax times this, inside the 32-bit range of the
// stored totals.
inline constexpr std::int32_t kPointsMax = 1'000'000;
static_assert(std::int64_t{kPointsMax} * kRondesMax <= std::numeric_limits<std::int32_t>::max());

// Number of Swiss rounds fixed at start for `nb_equipes` teams (at least 1): ceil(log2 n) + 1.
std::int32_t nb_rondes_pour(std::uint64_t nb_equipes) noexcept;

// Inserts `tournoi` (its id, date_debut and date_fin are not written) unless a tournament is
// in "inscription" or "en_cours"; returns it read back, or nothing when another is active.
// InternalError "Tournoi créé introuvable".
std::optional<Tournoi> creer_si_aucun_actif(sql::Connection& conn, const Tournoi& tournoi);

struct Demarrage {
  Tournoi tournoi;          // read back: "en_cours", date_debut, the rounds in force
  std::int64_t nb_equipes;  // teams counted at start
};

// Starts a tournament in "inscription" with at least kMinEquipes teams, fixing its number of
// rounds when it is 0 or less. Refusals, in this order, before anything is written:
// NotFound "Tournoi #{}", UnprocessableEntity "Il faut au moins {} équipes pour démarrer le
// tournoi (actuellement: {})" or "Transition invalide : {} → en_cours".
// InternalError "Tournoi introuvable après mise à jour".
Demarrage demarrer(sql::Connection& conn, std::int64_t id);

// Archives `tournoi`, found by the caller in this unit of work, when it is "en_cours" (its
// rounds and matches do not matter); returns it read back. UnprocessableEntity "Transition
// invalide : {} → archive", InternalError "Tournoi introuvable après clôture".
Tournoi cloturer(sql::Connection& conn, const Tournoi& tournoi);

struct StatistiquesTournoi {
  std::uint64_t nb_equipes = 0;
  std::int32_t nb_rondes_total = 0;
  std::int32_t nb_rondes_jouees = 0;
  std::int64_t nb_matchs_total = 0;
  std::int64_t nb_matchs_prevus = 0;
  std::int64_t nb_matchs_joues = 0;
  std::int64_t nb_matchs_restants = 0;
  std::int64_t nb_matchs_byes = 0;
  std::int64_t nb_matchs_en_attente = 0;
  double taux_completion = 0.0;
  std::optional<std::int32_t> ronde_actuelle;

  friend bool operator==(const StatistiquesTournoi&, const StatistiquesTournoi&) = default;
};

// The progress of `tournoi` from its match counts, teams and rounds (three reads; give them
// one snapshot).
StatistiquesTournoi calculer_statistiques(sql::Connection& conn, const Tournoi& tournoi);

}  // namespace services::tournoi
