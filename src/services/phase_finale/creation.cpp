/*
 * Creates a tournament's final phase. It first checks the tournament's status, that every round is
 * finished, and that the cut leaves at least 2 teams in each group, then stores the phase through
 * the repository. An existing phase gives the same Conflict whether the lookup finds it or the
 * insert hits the unique constraint because another writer stored one in between.
 */
#include <fmt/format.h>

#include <algorithm>

#include "db/repository/equipe.hpp"
#include "db/repository/phase_finale.hpp"
#include "db/repository/ronde.hpp"
#include "db/repository/tournoi.hpp"
#include "logging/logging.hpp"
#include "models/app_error.hpp"
#include "models/enum_text.hpp"
#include "services/phase_finale/phase_finale.hpp"
#include "services/phase_finale/target.hpp"
#include "sql/error.hpp"

namespace services::phase_finale {

namespace {

using models::AppError;

// SQLite's extended result code for a failed UNIQUE constraint, compared with
// sql::Error::extended_code below.
constexpr int kSqliteConstraintUnique = 2067;
constexpr const char* kDejaCreee = "Une phase finale existe déjà pour ce tournoi";

}  // namespace

PhaseFinale creer_phase(sql::Connection& conn, std::int64_t id_tournoi,
                        std::uint32_t nb_qualifies_haut, ModeAppariement mode_appariement) {
  KV_INFO_SPAN(
      kTarget, "creer_phase",
      {{"mode_appariement", logging::display(std::string(models::debug_name(mode_appariement)))}});
  KV_DEBUG(kTarget, fmt::format("Création phase finale : tournoi={}, nb_qualifies_haut={}",
                                id_tournoi, nb_qualifies_haut));

  const auto tournoi = db::repository::tournoi::trouver_par_id(conn, id_tournoi);
  if (!tournoi) throw AppError::not_found(fmt::format("Tournoi #{}", id_tournoi));
  if (tournoi->statut != models::tournoi::StatutTournoi::EnCours) {
    throw AppError::bad_request(fmt::format(
        "Le tournoi doit être en cours pour créer une phase finale (statut actuel : {})",
        tournoi->statut));
  }

  const auto rondes = db::repository::ronde::lister_par_tournoi(conn, id_tournoi);
  if (rondes.empty()) {
    throw AppError::bad_request(
        "Le tournoi doit avoir au moins une ronde terminée avant de créer une phase finale");
  }
  const auto non_terminee = [](const models::ronde::Ronde& r) {
    return r.statut != models::ronde::StatutRonde::Terminee;
  };
  // Reports how many rounds are unfinished and the numero of the first one in listing order. For
  // example, rounds 1 terminee, 2 and 3 en cours give "2 ronde(s) ne sont pas encore terminées
  // (ex: ronde #2)".
  if (const auto premiere = std::find_if(rondes.begin(), rondes.end(), non_terminee);
      premiere != rondes.end()) {
    throw AppError::unprocessable(
        fmt::format("{} ronde(s) ne sont pas encore terminées (ex: ronde #{})",
                    std::count_if(rondes.begin(), rondes.end(), non_terminee), premiere->numero));
  }

  // Zero and one are refused here, before the teams are counted.
  if (nb_qualifies_haut < 2) {
    throw AppError::bad_request(
        fmt::format("nb_qualifies_haut doit être ≥ 2, reçu : {}", nb_qualifies_haut));
  }
  const auto total = static_cast<std::uint32_t>(
      db::repository::equipe::lister_par_tournoi(conn, id_tournoi).size());
  if (total < nb_qualifies_haut) {
    throw AppError::bad_request(fmt::format(
        "nb_qualifies_haut ({}) dépasse le nombre total d'équipes ({})", nb_qualifies_haut, total));
  }
  // This cannot underflow, because total >= nb_qualifies_haut is checked above. Example: 10 teams
  // with 8 above leave 2 below and are accepted; 9 above would leave 1 and are refused.
  const std::uint32_t bas = total - nb_qualifies_haut;
  if (bas < 2) {
    throw AppError::bad_request(fmt::format(
        "Le groupe bas doit avoir au moins 2 équipes, mais n'en aurait que {} (total={}, haut={})",
        bas, total, nb_qualifies_haut));
  }

  if (db::repository::phase_finale::get_par_tournoi(conn, id_tournoi)) {
    throw AppError::conflict(kDejaCreee);
  }
  PhaseFinale phase;
  try {
    phase =
        db::repository::phase_finale::creer(conn, id_tournoi, nb_qualifies_haut, mode_appariement);
  } catch (const sql::Error& e) {
    // A phase stored since the check above (by a writer outside this write turn) is the same
    // clash as one found by it.
    if (e.extended_code() == kSqliteConstraintUnique) throw AppError::conflict(kDejaCreee);
    // Any other SQL error passes up unchanged.
    throw;
  }
  KV_DEBUG(kTarget, fmt::format("Phase finale créée : id={}", phase.id));
  return phase;
}

}  // namespace services::phase_finale
