/*
 * Builds a group's first knockout tour. apparier_equipes lays out the byes and the pairings,
 * nom_tour names the tour from the bracket size, and generer_premier_tour stores the tour and its
 * matches. Courts go in order to real matches, and each bye's winner is marked at once. Random
 * pairing draws from a per-thread engine, so concurrent requests never share generator state.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "db/repository/phase_finale.hpp"
#include "logging/logging.hpp"
#include "models/app_error.hpp"
#include "models/enum_text.hpp"
#include "services/phase_finale/phase_finale.hpp"
#include "services/phase_finale/target.hpp"

namespace services::phase_finale {

namespace {

// Each thread draws from its own engine, seeded once from the system's entropy.
std::mt19937_64& moteur() {
  // A thread_local static is initialized on each thread's first call, so each engine is seeded
  // once.
  thread_local std::mt19937_64 engine = [] {
    std::random_device entropie;
    std::seed_seq graine{entropie(), entropie(), entropie(), entropie()};
    return std::mt19937_64(graine);
  }();
  return engine;
}

}  // namespace

// k counts the tours up to and including the final. For example, k = 6 gives "Tour 6".
// generer_premier_tour never passes 0, because 2 or more teams give k >= 1.
std::string nom_tour(std::uint32_t k) {
  switch (k) {
    case 1:
      return "Finale";
    case 2:
      return "Demi-finale";
    case 3:
      return "Quart de finale";
    case 4:
      return "Huitième de finale";
    case 5:
      return "Seizième de finale";
    default:
      return fmt::format("Tour {}", k);
  }
}

std::vector<Appariement> apparier_equipes(const std::vector<std::int64_t>& equipes,
                                          ModeAppariement mode, std::mt19937_64& aleatoire) {
  if (equipes.size() < 2) throw std::invalid_argument("apparier_equipes: fewer than 2 teams");
  // Example: 6 teams give a bracket of 8 and 2 byes for the first two seeds, and the other 4 play.
  // 8 teams give no byes.
  const std::size_t byes = std::bit_ceil(equipes.size()) - equipes.size();
  std::vector<Appariement> entrees;
  for (std::size_t i = 0; i < byes; ++i) entrees.push_back({equipes[i], std::nullopt});

  // byes < n, and n - byes = 2n - bracket is even: every other team is paired.
  std::vector<std::int64_t> reste(equipes.begin() + static_cast<std::ptrdiff_t>(byes),
                                  equipes.end());
  const std::size_t m = reste.size();
  if (mode == ModeAppariement::Classement) {
    // Example: with reste = seeds 3, 4, 5, 6, the pairs are 3–6 and 4–5.
    for (std::size_t i = 0; i < m / 2; ++i) entrees.push_back({reste[i], reste[m - 1 - i]});
  } else {
    std::shuffle(reste.begin(), reste.end(), aleatoire);
    // m is even, so no team is left over after the shuffle.
    for (std::size_t i = 0; i + 1 < m; i += 2) entrees.push_back({reste[i], reste[i + 1]});
  }
  return entrees;
}

TourEliminatoire generer_premier_tour(sql::Connection& conn, std::int64_t id_phase,
                                      GroupeBracket groupe,
                                      const std::vector<std::int64_t>& equipes,
                                      ModeAppariement mode_appariement, std::uint32_t nb_terrains) {
  namespace repo = db::repository::phase_finale;
  const std::size_t n = equipes.size();
  if (n < 2) {
    throw models::AppError::bad_request(
        fmt::format("Un groupe doit avoir au moins 2 équipes, reçu : {}", n));
  }
  const std::size_t bracket = std::bit_ceil(n);
  // k is log2 of the bracket. Example: 6 teams give a bracket of 8, k = 3 and "Quart de finale".
  const auto k = static_cast<std::uint32_t>(std::countr_zero(bracket));
  const std::string nom = nom_tour(k);
  KV_DEBUG(kTarget,
           fmt::format("Génération premier tour : groupe={}, n={}, bracket={}, byes={}, nom={}",
                       models::debug_name(groupe), n, bracket, bracket - n, nom));

  const auto tours = repo::get_tours_par_phase(conn, id_phase);
  // Counts only this group's existing tours, so the upper and lower groups are numbered
  // separately, each from 1.
  const auto numero = static_cast<std::int32_t>(
      1 + std::count_if(tours.begin(), tours.end(),
                        [&](const TourEliminatoire& t) { return t.groupe == groupe; }));
  const auto terrains = static_cast<std::int32_t>(nb_terrains);
  auto tour = repo::creer_tour(conn, id_phase, groupe, numero, nom, terrains);

  std::int32_t terrain_suivant = 1;
  // Positions run over every entry, byes first, in the order apparier_equipes returns them.
  std::int32_t position = 0;
  for (const auto& entree : apparier_equipes(equipes, mode_appariement, moteur())) {
    const bool est_bye = !entree.equipe_2;
    std::optional<std::int32_t> terrain;
    // Courts are numbered 1, 2, 3 ... in pairing order, one per real match. Byes and groups with
    // no courts get none.
    if (!est_bye && terrains > 0) terrain = terrain_suivant++;
    const auto match = repo::creer_match(conn, tour.id, entree.equipe_1, entree.equipe_2, terrain,
                                         position++, est_bye);
    if (est_bye) repo::marquer_vainqueur(conn, match.id, entree.equipe_1);
  }
  return tour;
}

}  // namespace services::phase_finale
