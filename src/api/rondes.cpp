/*
 * Serves the round endpoints: three reads through db::read and four status changes through
 * changer. lire answers NotFound for a client's id, while relire answers an internal error when a
 * round this request just wrote is gone. demarrer and cloturer hold the start and close rules and
 * share changer_statut, which builds the reply, the log line and the event from the round they
 * return. Pause and resume take their rules from services::ronde. Every reply holding a round
 * passes through serialiser_ronde.
 */
#include "api/rondes.hpp"

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

#include "api/changement.hpp"
#include "api/evenement.hpp"
#include "db/repository/match_.hpp"
#include "db/repository/ronde.hpp"
#include "db/unit_of_work.hpp"
#include "logging/logging.hpp"
#include "models/app_error.hpp"
#include "models/datetime.hpp"
#include "models/enum_text.hpp"
#include "services/ronde.hpp"

namespace api::rondes {

namespace {

using models::AppError;
using models::datetime::DateTime;
using models::ronde::Ronde;
using models::ronde::StatutRonde;

Ronde lire(sql::Connection& conn, std::int64_t id) {
  auto ronde = db::repository::ronde::trouver_par_id(conn, id);
  if (!ronde) throw AppError::not_found(fmt::format("Ronde #{}", id));
  return std::move(*ronde);
}

// Used only on a round written in this same unit, so its absence is the server's fault, not the
// client's.
Ronde relire(sql::Connection& conn, std::int64_t id, const char* texte) {
  auto ronde = db::repository::ronde::trouver_par_id(conn, id);
  if (!ronde) throw AppError::internal(texte);
  return std::move(*ronde);
}

// "ronde_demarree", "ronde_cloturee", "ronde_mise_en_pause", "ronde_reprise".
EvenementWs evenement(std::string_view type, std::int64_t id, const Ronde& ronde) {
  // The tournament id comes from the round row, not from the request.
  json::Value data = json::Value::object();
  data["ronde_id"] = id;
  data["tournoi_id"] = ronde.id_tournoi;
  return EvenementWs{std::string(type), std::move(data)};
}

json::Value reponse(std::string message, const Ronde& ronde) {
  json::Value r = json::Value::object();
  r["message"] = std::move(message);
  r["ronde"] = serialiser_ronde(ronde);
  return r;
}

// Only "en_attente" may start; the status check comes before the running-round check, so a round
// already running or finished gets an unprocessable error, not a conflict.
Ronde demarrer(sql::Connection& conn, std::int64_t id) {
  Ronde ronde = lire(conn, id);
  if (ronde.statut != StatutRonde::EnAttente) {
    throw AppError::unprocessable(
        fmt::format("La ronde #{} ne peut pas être démarrée (statut actuel: {}). Seules les "
                    "rondes 'en_attente' peuvent être démarrées.",
                    id, models::text(ronde.statut)));
  }
  // Read and write share the write unit: a start racing this one waits for it, then finds
  // this round running.
  if (auto en_cours = db::repository::ronde::trouver_en_cours(conn, ronde.id_tournoi)) {
    // Logged before the conflict is thrown, so the attempt is recorded although the request fails.
    KV_WARN(kTarget,
            fmt::format("Tentative de démarrage de la ronde #{} alors que la ronde #{} est déjà "
                        "en cours",
                        id, en_cours->id));
    throw AppError::conflict(
        fmt::format("La ronde #{} (n°{}) est déjà en cours. Clôturez-la avant d'en démarrer une "
                    "autre.",
                    en_cours->id, en_cours->numero));
  }
  // The status is written as text, in the same spelling the refusal texts quote.
  db::repository::ronde::mettre_a_jour_statut(conn, id, "en_cours");
  return relire(conn, id, "Ronde introuvable après mise à jour");
}

// Takes the clock as a parameter instead of reading it, so the pause end written here uses the
// instant the handler chose.
Ronde cloturer(sql::Connection& conn, std::int64_t id, const DateTime& maintenant) {
  Ronde ronde = lire(conn, id);
  if (ronde.statut != StatutRonde::EnCours) {
    throw AppError::unprocessable(
        fmt::format("La ronde #{} ne peut pas être clôturée (statut actuel: {}). Seules les "
                    "rondes 'en_cours' peuvent être clôturées.",
                    id, models::text(ronde.statut)));
  }
  if (!db::repository::match_::compter_en_attente(conn, id)) {
    throw AppError::unprocessable(fmt::format(
        "Impossible de clôturer la ronde #{} : certains matchs n'ont pas encore de score saisi.",
        id));
  }
  // An open pause is closed at maintenant before the status changes to "terminee".
  services::ronde::clore_pause_en_cours(conn, ronde, maintenant);
  db::repository::ronde::mettre_a_jour_statut(conn, id, "terminee");
  return relire(conn, id, "Ronde introuvable après clôture");
}

// Start and close: the round's new status, written by `travail`, gives the reply's message
// and the log line ("démarrée", "clôturée"), then the event.
Reply changer_statut(const AppState& state, std::int64_t id, std::string_view fait,
                     std::string_view type, const std::function<Ronde(sql::Connection&)>& travail) {
  // `travail` runs inside the write unit, and the reply, the log capture and the event are all
  // built from the round it returns, after its status write and re-read.
  return changer(state, [&](sql::Connection& c) {
    const Ronde ronde = travail(c);
    return Changement{
        reponse(fmt::format("Ronde n°{} {} avec succès", ronde.numero, fait), ronde),
        // A copy of `fait`: the line may be said later, on another thread.
        {[id, fait = std::string(fait), numero = ronde.numero, tournoi = ronde.id_tournoi] {
           KV_INFO(kTarget, fmt::format("Ronde #{} (n°{}) {} pour le tournoi #{}", id, numero, fait,
                                        tournoi));
         },
         diffusion(state, evenement(type, id, ronde))}};
  });
}

}  // namespace

// Any standard exception from to_value becomes an internal AppError carrying its message.
json::Value serialiser_ronde(const Ronde& ronde) {
  json::Value valeur;
  try {
    valeur = ronde.to_value();
  } catch (const std::exception& e) {
    throw AppError::internal(fmt::format("Erreur sérialisation ronde : {}", e.what()));
  }
  // "en_pause" is added only when the value is an object; any other shape is returned unchanged.
  if (valeur.is_object()) valeur["en_pause"] = ronde.pause_debut.has_value();
  return valeur;
}

// lire runs first, so an unknown id is NotFound before matches are listed; reads log nothing and
// send no event.
Reply get_ronde(AppState state, std::int64_t id) {
  return db::read(*state.pool, [&](sql::Connection& c) {
    Ronde ronde = lire(c, id);
    auto matchs = db::repository::match_::lister_par_ronde_avec_equipes(c, id);
    json::Value r = json::Value::object();
    r["nb_matchs"] = matchs.size();
    r["matchs"] = models::match_::MatchAvecEquipes::to_value(matchs);
    r["ronde"] = serialiser_ronde(ronde);
    return r;
  });
}

Reply matchs_ronde(AppState state, std::int64_t id) {
  return db::read(*state.pool, [&](sql::Connection& c) {
    // Called only for its NotFound check; the round it returns is dropped.
    lire(c, id);
    auto matchs = db::repository::match_::lister_par_ronde_avec_equipes(c, id);
    json::Value r = json::Value::object();
    r["total"] = matchs.size();
    r["matchs"] = models::match_::MatchAvecEquipes::to_value(matchs);
    return r;
  });
}

Reply get_tours_ronde(AppState state, std::int64_t id) {
  auto lu = db::read(*state.pool, [&](sql::Connection& c) {
    return services::ronde::get_ronde_avec_tours(c, id);
  });
  // The service returns nothing for an unknown round; the 404 is raised after the read has
  // finished, and the JSON is built outside it.
  if (!lu) throw AppError::not_found(fmt::format("Ronde #{}", id));
  json::Value tours = json::Value::array();
  for (const auto& t : lu->tours) tours.push_back(t.to_value());
  json::Value r = json::Value::object();
  r["byes"] = models::match_::MatchAvecEquipes::to_value(lu->byes);
  r["nb_byes"] = lu->byes.size();
  r["nb_tours"] = lu->tours.size();
  r["ronde"] = serialiser_ronde(lu->ronde);
  r["tours"] = std::move(tours);
  return r;
}

// Start and close differ only in their rule, their participle for the message and log, and their
// event type.
Reply demarrer_ronde(AppState state, std::int64_t id) {
  return changer_statut(state, id, "démarrée", "ronde_demarree",
                        [&](sql::Connection& c) { return demarrer(c, id); });
}

Reply cloturer_ronde(AppState state, std::int64_t id) {
  // The clock is read inside the write unit and passed to cloturer.
  return changer_statut(state, id, "clôturée", "ronde_cloturee",
                        [&](sql::Connection& c) { return cloturer(c, id, DateTime::now_utc()); });
}

Reply mettre_en_pause_handler(AppState state, std::int64_t id) {
  return changer(state, [&](sql::Connection& c) {
    const Ronde ronde = services::ronde::mettre_en_pause(c, id, DateTime::now_utc());
    // Unlike start and close, the message is fixed text without the round number.
    return Changement{reponse("Ronde mise en pause", ronde),
                      {diffusion(state, evenement("ronde_mise_en_pause", id, ronde)),
                       [id] { KV_INFO(kTarget, fmt::format("Ronde #{} mise en pause", id)); }}};
  });
}

Reply reprendre_handler(AppState state, std::int64_t id) {
  return changer(state, [&](sql::Connection& c) {
    const Ronde ronde = services::ronde::reprendre(c, id, DateTime::now_utc());
    return Changement{reponse("Ronde reprise", ronde),
                      {diffusion(state, evenement("ronde_reprise", id, ronde)),
                       [id] { KV_INFO(kTarget, fmt::format("Ronde #{} reprise", id)); }}};
  });
}

}  // namespace api::rondes
