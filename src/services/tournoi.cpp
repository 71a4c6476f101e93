/*
 * Applies a tournament's status changes and derives its progress figures. Each transition reads
 * the tournament, refuses a status other than the expected one, writes the new status, and reads
 * the row back so the caller gets stored values. A row missing after that write is an internal
 * error. demarrer also fixes the number of rounds from the team count when none was set.
 * calculer_statistiques combines match counts, the team count and the list of rounds.
 */
#include "services/tournoi.hpp"

#include <fmt/format.h>

#include <bit>

#include "db/repository/equipe.hpp"
#include "db/repository/match_.hpp"
#include "db/repository/ronde.hpp"
#include "db/repository/tournoi.hpp"
#include "models/app_error.hpp"
#include "models/enum_text.hpp"

namespace services::tournoi {

namespace {

using models::AppError;
using models::ronde::StatutRonde;
using models::tournoi::StatutTournoi;
namespace repo = db::repository::tournoi;

AppError transition_invalide(StatutTournoi de, StatutTournoi vers) {
  // Both statuses are shown by their stored text, for example "Transition invalide : archive →
  // en_cours".
  return AppError::unprocessable(
      fmt::format("Transition invalide : {} → {}", models::text(de), models::text(vers)));
}

}  // namespace

std::int32_t nb_rondes_pour(std::uint64_t nb_equipes) noexcept {
  // ceil(log2 n) is the width of n - 1, exact for every count (no rounding through a double).
  return static_cast<std::int32_t>(std::bit_width(nb_equipes - 1)) + 1;
}

std::optional<Tournoi> creer_si_aucun_actif(sql::Connection& conn, const Tournoi& tournoi) {
  // Any active tournament blocks creation; the check takes no detail of the new one.
  if (repo::existe_tournoi_actif(conn)) return std::nullopt;
  const std::int64_t id = repo::creer(conn, tournoi);
  auto cree = repo::trouver_par_id(conn, id);
  if (!cree) throw AppError::internal("Tournoi créé introuvable");
  return cree;
}

Demarrage demarrer(sql::Connection& conn, std::int64_t id) {
  const auto tournoi = repo::trouver_par_id(conn, id);
  if (!tournoi) throw AppError::not_found(fmt::format("Tournoi #{}", id));
  const std::int64_t nb_equipes = db::repository::equipe::compter_par_tournoi(conn, id);
  if (tournoi->statut != StatutTournoi::Inscription) {
    throw transition_invalide(tournoi->statut, StatutTournoi::EnCours);
  }
  if (nb_equipes < kMinEquipes) {
    throw AppError::unprocessable(
        fmt::format("Il faut au moins {} équipes pour démarrer le tournoi (actuellement: {})",
                    kMinEquipes, nb_equipes));
  }
  // A positive count chosen at creation is kept. Only an unset count is derived from the teams
  // counted above.
  if (tournoi->nb_rondes <= 0) {
    repo::mettre_a_jour_nb_rondes(conn, id, nb_rondes_pour(static_cast<std::uint64_t>(nb_equipes)));
  }
  repo::mettre_a_jour_statut(conn, id, models::text(StatutTournoi::EnCours));
  auto demarre = repo::trouver_par_id(conn, id);
  if (!demarre) throw AppError::internal("Tournoi introuvable après mise à jour");
  return {std::move(*demarre), nb_equipes};
}

Tournoi cloturer(sql::Connection& conn, const Tournoi& tournoi) {
  if (tournoi.statut != StatutTournoi::EnCours) {
    throw transition_invalide(tournoi.statut, StatutTournoi::Archive);
  }
  repo::mettre_a_jour_statut(conn, tournoi.id, models::text(StatutTournoi::Archive));
  auto cloture = repo::trouver_par_id(conn, tournoi.id);
  if (!cloture) throw AppError::internal("Tournoi introuvable après clôture");
  return std::move(*cloture);
}

StatistiquesTournoi calculer_statistiques(sql::Connection& conn, const Tournoi& tournoi) {
  const auto matchs = db::repository::match_::statistiques_par_tournoi(conn, tournoi.id);
  const auto nb_equipes = db::repository::equipe::compter_par_tournoi(conn, tournoi.id);
  const auto rondes = db::repository::ronde::lister_par_tournoi(conn, tournoi.id);

  StatistiquesTournoi s;
  s.nb_equipes = static_cast<std::uint64_t>(nb_equipes);
  s.nb_rondes_total = tournoi.nb_rondes;
  for (const auto& r : rondes) {
    if (r.statut == StatutRonde::Terminee) ++s.nb_rondes_jouees;
  }
  s.nb_matchs_total = matchs.nb_matchs_total;
  s.nb_matchs_joues = matchs.nb_matchs_joues;
  s.nb_matchs_byes = matchs.nb_matchs_byes;
  s.nb_matchs_en_attente = matchs.nb_matchs_en_attente;
  // The bye of an odd count is not a planned match.
  s.nb_matchs_prevus =
      std::int64_t{s.nb_rondes_total} * static_cast<std::int32_t>(s.nb_equipes / 2);
  s.nb_matchs_restants = s.nb_matchs_prevus - s.nb_matchs_joues;
  const std::int64_t decides = s.nb_matchs_joues + s.nb_matchs_en_attente;
  // Byes count in neither term. For example, 6 played and 2 waiting give 75. With nothing played
  // or waiting, the rate is 100.
  s.taux_completion =
      decides == 0 ? 100.0
                   : static_cast<double>(s.nb_matchs_joues) / static_cast<double>(decides) * 100.0;

  // The running round, else the last finished one.
  for (const auto& r : rondes) {
    if (r.statut == StatutRonde::EnCours) {
      s.ronde_actuelle = r.numero;
      break;
    }
  }
  if (!s.ronde_actuelle) {
    for (const auto& r : rondes) {
      // Takes the highest-numbered finished round. With no running or finished round,
      // ronde_actuelle stays empty.
      if (r.statut == StatutRonde::Terminee &&
          (!s.ronde_actuelle || r.numero > *s.ronde_actuelle)) {
        s.ronde_actuelle = r.numero;
      }
    }
  }
  return s;
}

}  // namespace services::tournoi
