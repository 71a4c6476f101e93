/*
 * Closes a knockout tour of the final phase and moves its winners on. terminer_tour checks that
 * every match of the tour is finished and marks the tour closed. It then either builds the next
 * tour from the winners or, when fewer than two remain, treats the tour as its group's final and
 * lets verifier_fin_phase decide whether the whole phase is over. generer_tour_suivant pairs the
 * winners in order and settles a lone last winner at once.
 */
#include <fmt/format.h>

#include <bit>

#include "db/repository/phase_finale.hpp"
#include "logging/logging.hpp"
#include "models/app_error.hpp"
#include "models/enum_text.hpp"
#include "services/phase_finale/phase_finale.hpp"
#include "services/phase_finale/target.hpp"

namespace services::phase_finale {

namespace {

namespace repo = db::repository::phase_finale;
using models::AppError;
using models::phase_finale::StatutPhaseFinale;

// The winners of the tour's matches in bracket order; a match without one is skipped.
std::vector<std::int64_t> gagnants(sql::Connection& conn, std::int64_t id_tour) {
  std::vector<std::int64_t> ids;
  for (const auto& match : repo::get_matchs_par_tour(conn, id_tour)) {
    if (match.gagnant_id) ids.push_back(*match.gagnant_id);
  }
  return ids;
}

}  // namespace

std::optional<TourEliminatoire> terminer_tour(sql::Connection& conn, std::int64_t id_tour) {
  KV_INFO_SPAN(kTarget, "terminer_tour");
  KV_DEBUG(kTarget, fmt::format("Terminaison tour id={}", id_tour));

  const auto tour = repo::get_tour_par_id(conn, id_tour);
  if (!tour) throw AppError::not_found(fmt::format("Tour éliminatoire #{}", id_tour));
  if (!repo::tous_termines(conn, id_tour)) {
    throw AppError::unprocessable(
        "Tous les matchs du tour doivent être terminés avant de clore le tour");
  }
  // A closed tour that was not a final already has its next tour (both were stored in one
  // write unit): closing it again would make a second one.
  if (tour->statut == StatutPhaseFinale::Terminee && gagnants(conn, id_tour).size() >= 2) {
    throw AppError::conflict(fmt::format("Le tour éliminatoire #{} est déjà terminé", id_tour));
  }

  repo::mettre_a_jour_statut_tour(conn, id_tour, StatutPhaseFinale::Terminee);
  const auto ids = gagnants(conn, id_tour);
  // Zero or one winner means this tour was the final: nothing follows it. A final closed a second
  // time only comes back here to recheck the phase.
  if (ids.size() < 2) {
    verifier_fin_phase(conn, *tour);
    return std::nullopt;
  }
  return generer_tour_suivant(conn, *tour, ids);
}

TourEliminatoire generer_tour_suivant(sql::Connection& conn, const TourEliminatoire& tour,
                                      const std::vector<std::int64_t>& gagnants) {
  const std::int32_t numero = tour.numero + 1;
  // The tour's name follows the bracket size rounded up to a power of two: 3 winners give bit_ceil
  // 4, so k = 2; 5 winners give 8, so k = 3.
  const auto k = static_cast<std::uint32_t>(std::countr_zero(std::bit_ceil(gagnants.size())));
  const std::string nom = nom_tour(k);
  const auto suivant =
      repo::creer_tour(conn, tour.id_phase_finale, tour.groupe, numero, nom, tour.nb_terrains);

  // Winners are paired two by two in list order. With an odd count the last one has no opponent,
  // for example the 5th of 5 at i = 4.
  for (std::size_t i = 0; i < gagnants.size(); i += 2) {
    const bool seul = i + 1 == gagnants.size();
    const std::optional<std::int64_t> equipe_2 =
        seul ? std::nullopt : std::optional<std::int64_t>(gagnants[i + 1]);
    // The pair starting at i is placed at position i / 2, so the order of the brackets carries
    // over to the next tour.
    const auto match = repo::creer_match(conn, suivant.id, gagnants[i], equipe_2, std::nullopt,
                                         static_cast<std::int32_t>(i / 2), seul);
    // The lone team's match gets its winner as soon as it is created, so it never waits for a
    // score.
    if (seul) repo::marquer_vainqueur(conn, match.id, gagnants[i]);
  }
  KV_DEBUG(kTarget,
           fmt::format("Tour suivant généré : id={}, numero={}, nom={}", suivant.id, numero, nom));
  return suivant;
}

void verifier_fin_phase(sql::Connection& conn, const TourEliminatoire& tour) {
  KV_DEBUG(kTarget, fmt::format("Tour {} est la finale du groupe {}", tour.id,
                                models::debug_name(tour.groupe)));
  const TourEliminatoire* dernier_autre = nullptr;
  const auto tours = repo::get_tours_par_phase(conn, tour.id_phase_finale);
  for (const auto& t : tours) {
    // Keeps the other group's highest-numbered tour; on a tie, the one listed later wins. The
    // pointer stays valid because `tours` is not changed afterwards.
    if (t.groupe != tour.groupe && (!dernier_autre || t.numero >= dernier_autre->numero)) {
      dernier_autre = &t;
    }
  }
  // Closing a tour that is not a final stores the next tour in the same call, so a closed latest
  // tour means the other group's final is played. When there is no other group, this group's final
  // ends the phase.
  if (!dernier_autre || dernier_autre->statut == StatutPhaseFinale::Terminee) {
    KV_DEBUG(kTarget,
             fmt::format("Finalisation phase {} : les deux groupes ont terminé leur finale",
                         tour.id_phase_finale));
    repo::mettre_a_jour_statut(conn, tour.id_phase_finale, StatutPhaseFinale::Terminee);
  }
}

}  // namespace services::phase_finale
