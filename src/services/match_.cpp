/*
 * Enters or corrects a Swiss match score. saisir_score checks the match, its round and its
 * tournament. When the match is already finished, it removes the earlier result through
 * annuler_resultat, then stores the new score and credits both teams through appliquer_resultat.
 * Last, it recomputes the standings and may close the round. Both helpers use the same credit
 * rule, so an undo subtracts exactly what the earlier credit added, as long as the tournament's
 * points values have not changed in between.
 */
#include "services/match_.hpp"

#include <fmt/format.h>

#include <string_view>

#include "db/repository/equipe.hpp"
#include "db/repository/match_.hpp"
#include "db/repository/ronde.hpp"
#include "db/repository/tournoi.hpp"
#include "logging/logging.hpp"
#include "models/app_error.hpp"
#include "models/datetime.hpp"
#include "models/enum_text.hpp"
#include "services/classement.hpp"
#include "services/ronde.hpp"

namespace services::match_ {

namespace {

// Log target for the spans and lines emitted by this file.
constexpr std::string_view kTarget = "korvane::services::match_";

using models::AppError;
using models::match_::Match;
using models::match_::StatutMatch;

// Team 1 wins only with the strictly greater score; anything else is team 2's win (ties are
// refused at entry, but a stored one is undone the way it was credited).
struct Credit {
  std::int32_t points_1;
  bool victoire_1;
  std::int32_t points_2;
  bool victoire_2;
};

// Example: scores 13-7 with 3 points for a win and 1 for a loss give {3, true, 1, false}. Scores
// 7-7 give {1, false, 3, true}, so a tie is credited as team 2's win.
Credit credit(std::int32_t s1, std::int32_t s2, std::int32_t points_victoire,
              std::int32_t points_defaite) {
  const bool gagne_1 = s1 > s2;
  return {gagne_1 ? points_victoire : points_defaite, gagne_1,
          gagne_1 ? points_defaite : points_victoire, !gagne_1};
}

// Both credit helpers need the second team's id. saisir_score refuses byes before reaching them,
// so this throw fires only when a caller skips that refusal.
std::int64_t equipe_2(const Match& match) {
  if (!match.id_equipe_2)
    throw AppError::internal("id_equipe_2 absent malgré vérification non-bye");
  return *match.id_equipe_2;
}

}  // namespace

void annuler_resultat(sql::Connection& conn, const Match& match, std::int32_t points_victoire,
                      std::int32_t points_defaite) {
  const std::int64_t id_2 = equipe_2(match);
  // Missing stored scores count as 0, so a finished match without scores is undone as a tie, that
  // is, as team 2's win.
  const Credit c = credit(match.score_equipe_1.value_or(0), match.score_equipe_2.value_or(0),
                          points_victoire, points_defaite);
  db::repository::equipe::annuler_stats(conn, match.id_equipe_1, c.points_1, c.victoire_1);
  db::repository::equipe::annuler_stats(conn, id_2, c.points_2, c.victoire_2);
}

void appliquer_resultat(sql::Connection& conn, const Match& match, std::int32_t score_equipe_1,
                        std::int32_t score_equipe_2, std::int32_t points_victoire,
                        std::int32_t points_defaite) {
  const std::int64_t id_2 = equipe_2(match);
  const Credit c = credit(score_equipe_1, score_equipe_2, points_victoire, points_defaite);
  db::repository::equipe::mettre_a_jour_stats(conn, match.id_equipe_1, c.points_1, c.victoire_1);
  db::repository::equipe::mettre_a_jour_stats(conn, id_2, c.points_2, c.victoire_2);
}

ResultatSaisie saisir_score(sql::Connection& conn, std::int64_t id, std::int32_t score_equipe_1,
                            std::int32_t score_equipe_2) {
  // match_id repeats id so the span also carries the field name used by this file's other log
  // lines.
  KV_INFO_SPAN(kTarget, "saisir_score",
               {{"id", id},
                {"score_equipe_1", score_equipe_1},
                {"score_equipe_2", score_equipe_2},
                {"match_id", id}});
  auto match = db::repository::match_::trouver_par_id(conn, id);
  if (!match) throw AppError::not_found(fmt::format("Match #{}", id));
  if (!match->id_equipe_2) {
    throw AppError::bad_request("Impossible de saisir un score pour un match bye");
  }
  auto ronde = db::repository::ronde::trouver_par_id(conn, match->id_ronde);
  if (!ronde) throw AppError::not_found(fmt::format("Ronde #{}", match->id_ronde));
  if (ronde->statut != models::ronde::StatutRonde::EnCours) {
    throw AppError::unprocessable(fmt::format(
        "La ronde #{} n'est pas en cours (statut: {}). Démarrez la ronde avant de saisir des "
        "scores.",
        ronde->id, models::text(ronde->statut)));
  }
  auto tournoi = db::repository::tournoi::trouver_par_id(conn, ronde->id_tournoi);
  if (!tournoi) throw AppError::not_found(fmt::format("Tournoi #{}", ronde->id_tournoi));
  // The tie is checked only after every lookup, so an unknown match, round or tournament, or a
  // round that is not en cours, is reported first.
  if (score_equipe_1 == score_equipe_2) {
    throw AppError::bad_request("Un match ne peut pas se terminer sur une égalité");
  }
  // These are the tournament's current values, used both to undo the old result and to credit the
  // new one.
  const std::int32_t pv = tournoi->points_victoire;
  const std::int32_t pd = tournoi->points_defaite;

  // A match already termine is a correction. Its old result comes off both teams before the new
  // one goes on, so a team's totals never count two results for one match.
  const bool est_correction = match->statut == StatutMatch::Termine;
  if (est_correction) {
    KV_WARN(kTarget, fmt::format("Correction de score pour le match #{}", id),
            {{"match_id", id},
             {"old_s1", match->score_equipe_1.value_or(0)},
             {"old_s2", match->score_equipe_2.value_or(0)},
             {"new_s1", score_equipe_1},
             {"new_s2", score_equipe_2}});
    // This must run before mettre_a_jour_score: it reads the old scores from *match, the row as
    // read before the update.
    annuler_resultat(conn, *match, pv, pd);
  }
  db::repository::match_::mettre_a_jour_score(conn, id, score_equipe_1, score_equipe_2);
  if (!est_correction) {
    KV_INFO(kTarget,
            fmt::format("Score saisi : match #{} → {}-{} (ronde #{}, tournoi #{})", id,
                        score_equipe_1, score_equipe_2, ronde->id, ronde->id_tournoi),
            {{"match_id", id},
             {"ronde_id", ronde->id},
             {"tournoi_id", ronde->id_tournoi},
             {"score_equipe_1", score_equipe_1},
             {"score_equipe_2", score_equipe_2}});
  }
  // Only the team ids are taken from *match here; the credit comes from the new scores passed in.
  appliquer_resultat(conn, *match, score_equipe_1, score_equipe_2, pv, pd);

  // The standings are computed after both credits, so they include this entry. The round is then
  // closed if this score completed it.
  auto classement = classement::calculer_par_tournoi(conn, ronde->id_tournoi);
  const bool ronde_cloturee =
      ronde::cloturer_si_complet(conn, ronde->id, models::datetime::DateTime::now_utc());

  // Read back so the reply carries the stored row with its team names.
  auto relu = db::repository::match_::trouver_par_id_avec_equipes(conn, id);
  if (!relu) throw AppError::internal(fmt::format("Match #{} introuvable après mise à jour", id));
  return ResultatSaisie{std::move(*relu), std::move(classement), ronde->id_tournoi, est_correction,
                        ronde_cloturee};
}

std::optional<models::match_::MatchAvecEquipes> obtenir_match_avec_equipes(sql::Connection& conn,
                                                                           std::int64_t id) {
  KV_INFO_SPAN(kTarget, "obtenir_match_avec_equipes", {{"id", id}, {"match_id", id}});
  return db::repository::match_::trouver_par_id_avec_equipes(conn, id);
}

}  // namespace services::match_
