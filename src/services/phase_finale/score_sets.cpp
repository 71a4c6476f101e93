/*
 * Scores a knockout match by sets. compter_sets counts the sets won over the positions both lists
 * share. saisir_score_eliminatoire refuses byes, matches already scored and equal set counts,
 * picks the winning team's id, and stores both lists with it through the repository.
 */
#include <fmt/format.h>

#include <algorithm>

#include "db/repository/phase_finale.hpp"
#include "logging/logging.hpp"
#include "models/app_error.hpp"
#include "services/phase_finale/phase_finale.hpp"
#include "services/phase_finale/target.hpp"

namespace services::phase_finale {

using models::AppError;

SetsGagnes compter_sets(const std::vector<std::uint32_t>& score_sets_equipe_1,
                        const std::vector<std::uint32_t>& score_sets_equipe_2) {
  SetsGagnes sets;
  // Example: [21, 15, 21] against [18, 21] compares only 2 positions. Team 1 wins the first and
  // team 2 the second, so 1-1, which saisir_score_eliminatoire refuses; the third value is
  // ignored.
  const std::size_t n = std::min(score_sets_equipe_1.size(), score_sets_equipe_2.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (score_sets_equipe_1[i] > score_sets_equipe_2[i]) ++sets.equipe_1;
    if (score_sets_equipe_2[i] > score_sets_equipe_1[i]) ++sets.equipe_2;
  }
  return sets;
}

MatchEliminatoire saisir_score_eliminatoire(sql::Connection& conn, std::int64_t id_match,
                                            const std::vector<std::uint32_t>& score_sets_equipe_1,
                                            const std::vector<std::uint32_t>& score_sets_equipe_2) {
  namespace repo = db::repository::phase_finale;
  KV_INFO_SPAN(kTarget, "saisir_score_eliminatoire",
               {{"score_sets_equipe_1", logging::display(repo::debug_sets(score_sets_equipe_1))},
                {"score_sets_equipe_2", logging::display(repo::debug_sets(score_sets_equipe_2))}});

  const auto match = repo::get_match_par_id(conn, id_match);
  if (!match) throw AppError::not_found(fmt::format("Match éliminatoire #{}", id_match));
  if (match->est_bye) throw AppError::conflict("Impossible de saisir un score pour un match bye");
  // Only en_attente is accepted, so a knockout score cannot be corrected through this function.
  if (match->statut != models::phase_finale::StatutMatchEliminatoire::EnAttente) {
    throw AppError::conflict("Le score de ce match a déjà été saisi");
  }

  const SetsGagnes sets = compter_sets(score_sets_equipe_1, score_sets_equipe_2);
  if (sets.equipe_1 == sets.equipe_2) {
    throw AppError::bad_request("Égalité en nombre de sets impossible en phase éliminatoire");
  }
  std::int64_t gagnant_id = 0;
  if (sets.equipe_1 > sets.equipe_2) {
    // The team ids are optional in the match row; only the winning side's id is required.
    if (!match->id_equipe_1) throw AppError::bad_request("L'équipe 1 n'est pas définie");
    gagnant_id = *match->id_equipe_1;
  } else {
    if (!match->id_equipe_2) throw AppError::bad_request("L'équipe 2 n'est pas définie");
    gagnant_id = *match->id_equipe_2;
  }

  // Both lists are stored whole, including any positions compter_sets did not compare.
  auto stocke =
      repo::saisir_score(conn, id_match, score_sets_equipe_1, score_sets_equipe_2, gagnant_id);
  KV_DEBUG(kTarget, "Score match éliminatoire saisi",
           {{"match_id", id_match}, {"gagnant_id", gagnant_id}});
  return stocke;
}

}  // namespace services::phase_finale
