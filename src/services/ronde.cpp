/*
 * Handles pausing, resuming and closing a round, and gathers a round's waves with their matches
 * for reading. The public entry points open a log span and pass control to pause and reprise in
 * the unnamed namespace. Those read the round, check its state, write, then read it back, so the
 * caller sees the stored values. A pause is kept as a stored start plus a running total: opening a
 * pause records the start, and closing it adds its whole seconds to the total.
 */
#include "services/ronde.hpp"

#include <fmt/format.h>

#include <string_view>

#include "db/repository/match_.hpp"
#include "db/repository/ronde.hpp"
#include "db/repository/ronde_moteur.hpp"
#include "db/repository/tour.hpp"
#include "logging/logging.hpp"
#include "models/app_error.hpp"

namespace services::ronde {

namespace {

constexpr std::string_view kTarget = "korvane::services::ronde";

using models::AppError;
using models::ronde::StatutRonde;

// A missing round is the caller's error, reported as NotFound with the id.
Ronde lire(sql::Connection& conn, std::int64_t id_ronde) {
  auto ronde = db::repository::ronde::trouver_par_id(conn, id_ronde);
  if (!ronde) throw AppError::not_found(fmt::format("Ronde #{}", id_ronde));
  return std::move(*ronde);
}

// Reads the round back after this call's own write. A row missing at that point is an internal
// error that carries `texte`.
Ronde relire(sql::Connection& conn, std::int64_t id_ronde, const char* texte) {
  auto ronde = db::repository::ronde::trouver_par_id(conn, id_ronde);
  if (!ronde) throw AppError::internal(texte);
  return std::move(*ronde);
}

Ronde pause(sql::Connection& conn, std::int64_t id_ronde, const DateTime& maintenant) {
  Ronde ronde = lire(conn, id_ronde);
  // Only a running round can be paused. The resume below checks no status, so a round that was
  // closed while paused can still be resumed.
  if (ronde.statut != StatutRonde::EnCours) {
    throw AppError::unprocessable("La ronde n'est pas en cours");
  }
  if (ronde.pause_debut) throw AppError::conflict("La ronde est déjà en pause");
  db::repository::ronde::enregistrer_debut_pause(conn, id_ronde, maintenant);
  Ronde apres = relire(conn, id_ronde, "Ronde introuvable après mise en pause");
  KV_INFO(kTarget, fmt::format("⏸ Ronde #{} mise en pause", id_ronde), {{"ronde_id", id_ronde}});
  return apres;
}

Ronde reprise(sql::Connection& conn, std::int64_t id_ronde, const DateTime& maintenant) {
  Ronde ronde = lire(conn, id_ronde);
  if (!ronde.pause_debut) throw AppError::conflict("La ronde n'est pas en pause");
  const std::int64_t secondes = duree_pause(*ronde.pause_debut, maintenant);
  // Conditional on the pause still being open: whatever the caller's transaction, the same
  // pause is never added twice.
  if (!db::repository::ronde::clore_pause(conn, id_ronde, secondes)) {
    throw AppError::conflict("La ronde n'est pas en pause");
  }
  Ronde apres = relire(conn, id_ronde, "Ronde introuvable après reprise");
  KV_INFO(kTarget, fmt::format("▶ Ronde #{} reprise après {}s de pause", id_ronde, secondes),
          {{"ronde_id", id_ronde}, {"duree_pause_s", secondes}});
  return apres;
}

}  // namespace

std::int64_t duree_pause(const DateTime& debut, const DateTime& maintenant) {
  const std::int64_t s = models::datetime::whole_seconds_between(debut, maintenant);
  // For example, 2.7 s gives 2, while 0.4 s, or a clock that moved back 5 s, gives 0. A pause
  // therefore never lowers the total.
  return s < 1 ? 0 : s;
}

Ronde mettre_en_pause(sql::Connection& conn, std::int64_t id_ronde, const DateTime& maintenant) {
  KV_INFO_SPAN(kTarget, "mettre_en_pause", {{"id_ronde", id_ronde}, {"ronde_id", id_ronde}});
  return pause(conn, id_ronde, maintenant);
}

Ronde reprendre(sql::Connection& conn, std::int64_t id_ronde, const DateTime& maintenant) {
  KV_INFO_SPAN(kTarget, "reprendre", {{"id_ronde", id_ronde}, {"ronde_id", id_ronde}});
  return reprise(conn, id_ronde, maintenant);
}

void clore_pause_en_cours(sql::Connection& conn, const Ronde& ronde, const DateTime& maintenant) {
  if (!ronde.pause_debut) return;
  // The length comes from the stored start, not from the caller's copy, which may be stale.
  auto stockee = db::repository::ronde::trouver_par_id(conn, ronde.id);
  if (!stockee || !stockee->pause_debut) return;
  db::repository::ronde::clore_pause(conn, ronde.id,
                                     duree_pause(*stockee->pause_debut, maintenant));
}

bool cloturer_si_complet(sql::Connection& conn, std::int64_t id_ronde, const DateTime& maintenant) {
  KV_INFO_SPAN(kTarget, "cloturer_si_complet", {{"id_ronde", id_ronde}, {"ronde_id", id_ronde}});
  Ronde ronde = lire(conn, id_ronde);
  // Only a running round is closed. Any other status, including a round already closed, returns
  // false and writes nothing.
  if (ronde.statut != StatutRonde::EnCours) return false;
  if (!db::repository::match_::compter_en_attente(conn, id_ronde)) return false;
  // The open pause is folded in before the status changes, so a round closed while paused keeps
  // that time in its total.
  clore_pause_en_cours(conn, ronde, maintenant);
  db::repository::ronde::mettre_a_jour_statut(conn, id_ronde, "terminee");
  KV_INFO(kTarget, fmt::format("✅ Ronde #{} clôturée automatiquement", id_ronde),
          {{"ronde_id", id_ronde}});
  return true;
}

std::vector<tour::TourAvecMatchs> lister_tours_avec_matchs(sql::Connection& conn,
                                                           std::int64_t id_ronde) {
  auto tours = db::repository::tour::lister_par_ronde(conn, id_ronde);
  std::vector<tour::TourAvecMatchs> entrees;
  entrees.reserve(tours.size());
  for (auto& t : tours) {
    // Runs one match query per wave, in the order the repository lists the waves.
    auto matchs = db::repository::match_::lister_par_tour_avec_equipes(conn, t.id);
    entrees.push_back({std::move(t), std::move(matchs)});
  }
  return entrees;
}

void creer_tours_et_matchs(sql::Connection& conn, std::int64_t id_ronde,
                           const std::vector<appariement::TourPlanifie>& tours) {
  for (const auto& tour : tours) {
    // The wave row is created first because its id is what each of its matches is stored under.
    const std::int64_t id_tour =
        db::repository::tour::creer(conn, id_ronde, static_cast<std::int32_t>(tour.numero));
    for (const auto& m : tour.matchs) {
      db::repository::match_::creer(conn, id_ronde, m.equipe_1, m.equipe_2, m.arbitre, id_tour,
                                    m.terrain);
    }
  }
}

std::optional<RondeAvecTours> get_ronde_avec_tours(sql::Connection& conn, std::int64_t id_ronde) {
  auto ronde = db::repository::ronde::trouver_par_id(conn, id_ronde);
  if (!ronde) return std::nullopt;
  auto tours = lister_tours_avec_matchs(conn, id_ronde);
  auto matchs = db::repository::match_::lister_par_ronde_avec_equipes(conn, id_ronde);
  // Whatever has no wave is listed apart, whatever its status.
  std::erase_if(matchs, [](const auto& m) { return m.id_tour.has_value(); });
  return RondeAvecTours{std::move(*ronde), std::move(tours), std::move(matchs)};
}

}  // namespace services::ronde
