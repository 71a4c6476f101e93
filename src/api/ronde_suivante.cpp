/*
 * Generates the next Swiss round of a running tournament inside one write unit. generer checks the
 * tournament, pairs its teams against every earlier match, stores the round, its waves and matches
 * and any bye with its credit, then reads it all back. ronde_suivante builds the 201 reply from
 * that read-back. It hands changer a log line and a "ronde_generee" broadcast to run once the
 * change is stored. apparier turns the pairing service's own exception into an internal AppError,
 * and libelles_arbitres formats the referee list for the log.
 */
#include "api/ronde_suivante.hpp"

#include <fmt/format.h>

#include "api/changement.hpp"
#include "api/evenement.hpp"
#include "api/tournois.hpp"
#include "db/repository/equipe.hpp"
#include "db/repository/match_.hpp"
#include "db/repository/ronde.hpp"
#include "db/repository/tournoi.hpp"
#include "db/unit_of_work.hpp"
#include "logging/logging.hpp"
#include "models/app_error.hpp"
#include "models/enum_text.hpp"
#include "services/equipe.hpp"
#include "services/ronde.hpp"

namespace api::tournois {

namespace {

using models::AppError;
using services::appariement::ResultatAppariement;
using services::appariement::TourPlanifie;

// What the generation reads back in its write unit, for the reply, the log line and the event.
struct RondeGeneree {
  std::int32_t numero = 0;
  std::int64_t id_ronde = 0;
  // Moved into the log closure when the Changement is built, so the reply must read plan.bye
  // before that point.
  ResultatAppariement plan;
  models::ronde::Ronde ronde;
  std::vector<models::match_::MatchAvecEquipes> matchs;
  std::vector<services::tour::TourAvecMatchs> tours;
};

// Checks run in a fixed order and the first failure is thrown: a missing tournament, a tournament
// not running, a round still running, the round limit reached, then no team registered. No row is
// written until all of them pass.
RondeGeneree generer(sql::Connection& conn, std::int64_t id) {
  auto tournoi = db::repository::tournoi::trouver_par_id(conn, id);
  if (!tournoi) throw AppError::not_found(fmt::format("Tournoi #{}", id));
  if (tournoi->statut != models::tournoi::StatutTournoi::EnCours) {
    throw AppError::unprocessable(fmt::format(
        "Le tournoi #{} n'est pas en cours (statut: {}). Seuls les tournois en cours peuvent "
        "générer de nouvelles rondes.",
        id, models::text(tournoi->statut)));
  }
  // Any round still running blocks generation, whatever its number.
  if (auto en_cours = db::repository::ronde::trouver_en_cours(conn, id)) {
    throw AppError::conflict(fmt::format(
        "La ronde #{} (n°{}) est encore en cours. Clôturez-la avant de générer la suivante.",
        en_cours->id, en_cours->numero));
  }
  // In 64 bits: a last number at the 32-bit maximum is simply past any limit.
  const std::int64_t numero =
      std::int64_t{db::repository::ronde::dernier_numero(conn, id).value_or(0)} + 1;
  // Example: with nb_rondes 5 and rounds 1 to 5 stored, numero is 6 and is refused. With no round
  // stored, dernier_numero is empty and numero is 1.
  if (numero > tournoi->nb_rondes) {
    throw AppError::unprocessable(fmt::format(
        "Le tournoi #{} a atteint le nombre maximum de rondes ({}). Clôturez le tournoi.", id,
        tournoi->nb_rondes));
  }
  // An empty team list is the only team-count check made here; how an odd count is handled is left
  // to the pairing and its optional bye.
  auto equipes = db::repository::equipe::lister_par_tournoi(conn, id);
  if (equipes.empty()) throw AppError::unprocessable("Aucune équipe inscrite dans ce tournoi.");
  // Every match of the tournament, from all earlier rounds, is passed to the pairing as history.
  auto historique = db::repository::match_::lister_par_tournoi(conn, id);

  RondeGeneree r;
  // numero is between 1 and nb_rondes here, so the narrowing to 32 bits keeps its value.
  r.numero = static_cast<std::int32_t>(numero);
  // Pairing runs before the round row is inserted, so a pairing failure throws before anything is
  // written.
  r.plan = apparier(equipes, historique, tournoi->nb_terrains);
  r.id_ronde = db::repository::ronde::creer(conn, id, r.numero);
  services::ronde::creer_tours_et_matchs(conn, r.id_ronde, r.plan.tours);
  // A bye is stored as a match of this round with only the bye team and the other four arguments
  // empty. The team is then credited with the tournament's points_bye.
  if (r.plan.bye) {
    db::repository::match_::creer(conn, r.id_ronde, *r.plan.bye, std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt);
    services::equipe::crediter_bye(conn, *r.plan.bye, tournoi->points_bye);
  }

  // Re-read in the same unit, so the reply shows the rows as stored. A round missing right after
  // its own insert is a server fault, hence internal.
  auto ronde = db::repository::ronde::trouver_par_id(conn, r.id_ronde);
  if (!ronde) throw AppError::internal("Ronde créée introuvable");
  r.ronde = std::move(*ronde);
  r.matchs = db::repository::match_::lister_par_ronde_avec_equipes(conn, r.id_ronde);
  r.tours = services::ronde::lister_tours_avec_matchs(conn, r.id_ronde);
  return r;
}

// Counts planned matches across all waves. The bye sits apart in plan.bye, while the reply's
// nb_matchs counts the stored matches instead.
std::size_t nb_matchs_planifies(const std::vector<TourPlanifie>& tours) {
  std::size_t n = 0;
  for (const auto& t : tours) n += t.matchs.size();
  return n;
}

}  // namespace

// Only the pairing service's own exception type is converted; any other exception passes through
// unchanged.
services::appariement::ResultatAppariement apparier(
    const std::vector<models::equipe::Equipe>& equipes,
    const std::vector<models::match_::Match>& matchs, std::int32_t nb_terrains) {
  try {
    return services::appariement::generer_appariements(equipes, matchs, nb_terrains);
  } catch (const services::appariement::ErreurAppariement& e) {
    throw AppError::internal(fmt::format("Erreur d'appariement : {}", e.what()));
  }
}

// Example: wave 2, court 3, referee team 17 gives "tour2:terrain3→#17". Matches without a referee
// are skipped, so the list is empty when none has one.
std::vector<std::string> libelles_arbitres(const std::vector<TourPlanifie>& tours) {
  std::vector<std::string> libelles;
  for (const auto& tour : tours) {
    for (const auto& m : tour.matchs) {
      if (m.arbitre) {
        libelles.push_back(fmt::format("tour{}:terrain{}→#{}", tour.numero, m.terrain, *m.arbitre));
      }
    }
  }
  return libelles;
}

Reply ronde_suivante(AppState state, std::int64_t id) {
  return changer(state, [&](sql::Connection& c) {
    RondeGeneree r = generer(c, id);

    json::Value tours = json::Value::array();
    for (const auto& t : r.tours) tours.push_back(t.to_value());
    json::Value reponse = json::Value::object();
    reponse["matchs"] = models::match_::MatchAvecEquipes::to_value(r.matchs);
    reponse["message"] = fmt::format("Ronde {} générée avec succès", r.numero);
    // 0 or 1: the plan holds at most one bye, as an optional.
    reponse["nb_byes"] = r.plan.bye ? 1 : 0;
    reponse["nb_matchs"] = r.matchs.size();
    reponse["ronde"] = r.ronde.to_value();
    reponse["tours"] = std::move(tours);

    // The event data carries the ids and the number only; clients fetch the round itself.
    json::Value data = json::Value::object();
    data["tournoi_id"] = id;
    data["ronde_id"] = r.id_ronde;
    data["numero"] = r.numero;
    return Changement{
        std::pair<unsigned, json::Value>{201, std::move(reponse)},
        {[id, numero = r.numero, plan = std::move(r.plan)] {
           const auto libelles = libelles_arbitres(plan.tours);
           // With no referee the suffix is empty, so the log line ends without a bracket.
           const std::string arbitres =
               libelles.empty() ? std::string()
                                : fmt::format(" (arbitres: {})", fmt::join(libelles, ", "));
           KV_INFO(kTarget,
                   fmt::format("Ronde {} générée pour le tournoi {} : {} matchs, {} tours{}{}",
                               numero, id, nb_matchs_planifies(plan.tours), plan.tours.size(),
                               plan.bye ? " + 1 bye" : "", arbitres));
         },
         diffusion(state, EvenementWs{"ronde_generee", std::move(data)})}};
  });
}

}  // namespace api::tournois
