/*
 * Serves the team and player routes. Reads go through db::read, with a helper that turns an
 * unknown team into a 404. Each change runs inside changer: its work calls one services::equipe
 * function and hands back the reply plus a single log announcement. The announcements capture
 * copies of ids and names, never references to the work's locals, because they are said after the
 * commit, possibly on another thread. None of these changes publishes an event.
 */
#include "api/equipes.hpp"

#include <fmt/format.h>

#include "api/changement.hpp"
#include "db/repository/equipe.hpp"
#include "db/repository/match_.hpp"
#include "db/unit_of_work.hpp"
#include "models/app_error.hpp"
#include "services/equipe.hpp"

namespace api::equipes {

namespace {

using models::AppError;
namespace repo = db::repository::equipe;

// Looks the team up on the given connection and throws a 404 AppError "Équipe #id" when there is
// none, so a caller inside a read unit stops before reading anything else.
models::equipe::Equipe equipe_existante(sql::Connection& c, std::int64_t id) {
  auto equipe = repo::trouver_par_id(c, id);
  if (!equipe) throw AppError::not_found(fmt::format("Équipe #{}", id));
  return std::move(*equipe);
}

}  // namespace

Reply get_equipe(AppState state, std::int64_t id) {
  // The team and its players are read in one read unit, and the team check comes first, so an
  // unknown id answers 404 before any player is listed.
  const auto [equipe, joueurs] = db::read(*state.pool, [&](sql::Connection& c) {
    auto e = equipe_existante(c, id);
    return std::pair{std::move(e), repo::lister_joueurs(c, id)};
  });
  json::Value liste = json::Value::array();
  for (const auto& j : joueurs) liste.push_back(j.to_value());
  json::Value reponse = json::Value::object();
  reponse["equipe"] = equipe.to_value();
  reponse["joueurs"] = std::move(liste);
  return reponse;
}

Reply modifier_equipe(AppState state, std::int64_t id,
                      models::payloads::ModifierEquipePayload payload) {
  // The work takes id and payload by reference, which holds because changer runs it before
  // returning; the announcement instead copies the id and both names, since it may be said after
  // the reply has gone.
  return changer(state, [&](sql::Connection& c) {
    const auto renommage = services::equipe::renommer(c, id, payload.nom);
    return Changement{renommage.equipe.into_response(),
                      {[id, ancien = renommage.ancien_nom, nouveau = renommage.equipe.nom] {
                        KV_INFO(kTarget, fmt::format("Équipe modifiée : id={}, ancien_nom='{}', "
                                                     "nouveau_nom='{}'",
                                                     id, ancien, nouveau));
                      }}};
  });
}

Reply supprimer_equipe(AppState state, std::int64_t id) {
  return changer(state, [&](sql::Connection& c) {
    const auto equipe = services::equipe::supprimer(c, id);
    return Changement{
        EmptyReply{204}, {[id, nom = equipe.nom, tournoi = equipe.id_tournoi] {
          KV_WARN(kTarget,
                  fmt::format("Équipe supprimée : id={}, nom='{}', tournoi={}", id, nom, tournoi));
        }}};
  });
}

Reply ajouter_joueur(AppState state, std::int64_t id, models::payloads::NouveauJoueur payload) {
  return changer(state, [&](sql::Connection& c) {
    const auto joueur = services::equipe::ajouter_joueur(c, id, payload.prenom, payload.nom);
    // Answers 201 with the player in field order; the whole player is copied into the announcement
    // for its id and names.
    return Changement{joueur.into_response(201), {[id, j = joueur] {
                        KV_INFO(kTarget,
                                fmt::format("Joueur ajouté : equipe={}, joueur_id={}, nom='{} {}'",
                                            id, j.id, j.prenom, j.nom));
                      }}};
  });
}

Reply historique_equipe(AppState state, std::int64_t id) {
  const auto [equipe, historique] = db::read(*state.pool, [&](sql::Connection& c) {
    auto e = equipe_existante(c, id);
    return std::pair{std::move(e), db::repository::match_::lister_historique_equipe(c, id)};
  });
  KV_INFO(kTarget, fmt::format("Historique équipe '{}' (id={}) : {} matchs", equipe.nom, id,
                               historique.size()));
  json::Value liste = json::Value::array();
  for (const auto& m : historique) liste.push_back(m.to_value());
  json::Value reponse = json::Value::object();
  reponse["equipe_id"] = id;
  reponse["equipe_nom"] = equipe.nom;
  reponse["historique"] = std::move(liste);
  // total is the number of history rows, e.g. three matches give "total":3.
  reponse["total"] = historique.size();
  return reponse;
}

Reply supprimer_joueur(AppState state, std::int64_t id) {
  return changer(state, [&](sql::Connection& c) {
    const auto joueur = services::equipe::supprimer_joueur(c, id);
    return Changement{EmptyReply{204}, {[id, j = joueur] {
                        KV_WARN(kTarget,
                                fmt::format("Joueur supprimé : id={}, nom='{} {}', equipe={}", id,
                                            j.prenom, j.nom, j.id_equipe));
                      }}};
  });
}

}  // namespace api::equipes
