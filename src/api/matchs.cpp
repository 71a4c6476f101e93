/*
 * Reads one match with its teams in a read unit, and records a score inside changer. Negative
 * scores are refused before any database work. The service call, the event's data and a deferred
 * reply all come out of the one write unit. The event and a log line are then announced after the
 * commit, in commit order.
 */
#include "api/matchs.hpp"

#include <fmt/format.h>

#include "api/changement.hpp"
#include "api/evenement.hpp"
#include "db/unit_of_work.hpp"
#include "logging/logging.hpp"
#include "models/app_error.hpp"
#include "services/match_.hpp"

namespace api::matchs {

using models::AppError;

Reply get_match(AppState state, std::int64_t id) {
  auto match = db::read(*state.pool, [&](sql::Connection& c) {
    return services::match_::obtenir_match_avec_equipes(c, id);
  });
  // A match that is not found comes back as an empty result and is answered 404 here, after the
  // read unit has closed.
  if (!match) throw AppError::not_found(fmt::format("Match #{}", id));
  json::Value r = json::Value::object();
  r["match"] = match->to_value();
  return r;
}

Reply saisir_score(AppState state, std::int64_t id, models::payloads::SaisieScore saisie) {
  const std::int32_t s1 = saisie.score_equipe_1;
  const std::int32_t s2 = saisie.score_equipe_2;
  // Either score below zero is refused with 400 before the write turn is taken; 0-0 passes.
  if (s1 < 0 || s2 < 0) throw AppError::bad_request("Les scores doivent être positifs (>= 0)");

  // Announced in the order of the commits: referees correcting one match at once must not
  // leave browsers showing a score that a later commit replaced.
  return changer(state, [&](sql::Connection& c) {
    auto resultat = services::match_::saisir_score(c, id, s1, s2);
    json::Value data = json::Value::object();
    data["est_correction"] = resultat.est_correction;
    data["id_tournoi"] = resultat.id_tournoi;
    data["match_id"] = id;
    data["score_equipe_1"] = s1;
    data["score_equipe_2"] = s2;
    // The flag is copied out because resultat is moved into the deferred reply below and must not
    // be read after that.
    const bool correction = resultat.est_correction;
    // The standings' tree is built once the turn has passed on.
    return Changement{
        Reponse::apres(200,
                       [resultat = std::move(resultat)] {
                         json::Value r = json::Value::object();
                         r["classement"] = models::LigneClassement::to_value(resultat.classement);
                         r["est_correction"] = resultat.est_correction;
                         r["match"] = resultat.match.to_value();
                         r["ronde_cloturee"] = resultat.ronde_cloturee;
                         return r;
                       }),
        {diffusion(state, EvenementWs{"score_mis_a_jour", std::move(data)}),
         [id, s1, s2, correction] {
           KV_INFO(kTarget,
                   correction ? fmt::format("✏️  Score corrigé pour le match #{}", id)
                              : fmt::format("✅ Score saisi pour le match #{}", id),
                   {{"match_id", id}, {"score_eq1", s1}, {"score_eq2", s2}});
         }}};
  });
}

}  // namespace api::matchs
