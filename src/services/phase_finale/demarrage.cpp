/*
 * Starts a final phase. The tournament's standings, in the order calculer_par_tournoi returns
 * them, are cut after nb_qualifies_haut teams into an upper and a lower group. The courts are
 * shared with partager_terrains, each group's first tour is generated, and only then is the phase
 * set en_cours.
 */
#include <fmt/format.h>

#include <algorithm>

#include "db/repository/phase_finale.hpp"
#include "db/repository/tournoi.hpp"
#include "logging/logging.hpp"
#include "models/app_error.hpp"
#include "services/classement.hpp"
#include "services/phase_finale/phase_finale.hpp"
#include "services/phase_finale/target.hpp"

namespace services::phase_finale {

using models::AppError;

std::pair<std::uint32_t, std::uint32_t> partager_terrains(std::uint32_t nb_terrains,
                                                          std::uint32_t nb_haut,
                                                          std::uint32_t nb_bas) {
  if (nb_terrains == 0) return {0, 0};
  if (nb_bas == 0) return {nb_terrains, 0};
  // In 64 bits: courts × teams overflows 32 bits long before the court count does.
  const std::uint64_t equipes = std::uint64_t{nb_haut} + nb_bas;
  // Example: 10 courts for 8 upper and 4 lower teams gives 80 / 12 = 6, so 6 and 4. With 1 court
  // for 2 upper and 8 lower teams, 2 / 10 = 0 is raised to 1, which leaves the lower group no
  // court.
  auto haut = static_cast<std::uint32_t>(std::uint64_t{nb_terrains} * nb_haut / equipes);
  if (haut == 0) haut = 1;
  return {haut, nb_terrains - haut};
}

void demarrer_phase(sql::Connection& conn, std::int64_t id_phase) {
  KV_INFO_SPAN(kTarget, "demarrer_phase");
  KV_DEBUG(kTarget, fmt::format("Démarrage phase finale id={}", id_phase));

  const auto phase = db::repository::phase_finale::get_par_id(conn, id_phase);
  if (!phase) throw AppError::not_found(fmt::format("Phase finale #{}", id_phase));
  const auto tournoi = db::repository::tournoi::trouver_par_id(conn, phase->id_tournoi);
  if (!tournoi) throw AppError::not_found(fmt::format("Tournoi #{}", phase->id_tournoi));

  std::vector<std::int64_t> haut;
  for (const auto& ligne : classement::calculer_par_tournoi(conn, phase->id_tournoi)) {
    haut.push_back(ligne.id);
  }
  // Clamped to the standings' size. A cut beyond the team count puts every team above and leaves
  // the lower group empty; a negative cut leaves the upper group empty, and generer_premier_tour
  // then refuses it.
  const auto nb_haut = static_cast<std::size_t>(std::clamp<std::int64_t>(
      phase->nb_qualifies_haut, 0, static_cast<std::int64_t>(haut.size())));
  std::vector<std::int64_t> bas(haut.begin() + static_cast<std::ptrdiff_t>(nb_haut), haut.end());
  haut.resize(nb_haut);

  const auto [terrains_haut, terrains_bas] = partager_terrains(
      static_cast<std::uint32_t>(tournoi->nb_terrains), static_cast<std::uint32_t>(haut.size()),
      static_cast<std::uint32_t>(bas.size()));

  generer_premier_tour(conn, id_phase, GroupeBracket::Haut, haut, phase->mode_appariement,
                       terrains_haut);
  // The upper group's tour is always generated; the lower group gets a tour only when it has
  // teams.
  if (!bas.empty()) {
    generer_premier_tour(conn, id_phase, GroupeBracket::Bas, bas, phase->mode_appariement,
                         terrains_bas);
  }
  // The status changes only after both tours are stored, so a throw from either generation leaves
  // the phase en_attente within the caller's write unit.
  db::repository::phase_finale::mettre_a_jour_statut(
      conn, id_phase, models::phase_finale::StatutPhaseFinale::EnCours);
  KV_DEBUG(kTarget, fmt::format("Phase finale id={} démarrée", id_phase));
}

}  // namespace services::phase_finale
