#include "api/equipes.hpp"

#include <fmt/format.h>

#include "db/repository/equipe.hpp"
#include "db/repository/match_.hpp"
#include "db/unit_of_work.hpp"
#include "models/app_error.hpp"
#include "services/equipe.hpp"

namespace api::equipes {

namespace {

using models::AppError;
namespace repo = db::repository::equipe;

models::equipe::Equipe equipe_existante(sql::Connection& c, std::int64_t id) {
  auto equipe = repo::trouver_par_id(c, id);
  if (!equipe) throw AppError::not_found(fmt::format("Équipe #{}", id));
  return std::move(*equipe);
}

}  // namespace

Reply get_equipe(AppState state, std::int64_t id) {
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
  const auto renommage = db::write(*state.pool, [&](sql::Connection& c) {
    return services::equipe::renommer(c, id, payload.nom);
  });
  KV_INFO(kCible, fmt::format("Équipe modifiée : id={}, ancien_nom='{}', nouveau_nom='{}'", id,
                              renommage.ancien_nom, renommage.equipe.nom));
  return renommage.equipe.into_response();
}

Reply supprimer_equipe(AppState state, std::int64_t id) {
  const auto equipe = db::write(
      *state.pool, [&](sql::Connection& c) { return services::equipe::supprimer(c, id); });
  KV_WARN(kCible, fmt::format("Équipe supprimée : id={}, nom='{}', tournoi={}", id, equipe.nom,
                              equipe.id_tournoi));
  return EmptyReply{204};
}

Reply ajouter_joueur(AppState state, std::int64_t id, models::payloads::NouveauJoueur payload) {
  const auto joueur = db::write(*state.pool, [&](sql::Connection& c) {
    return services::equipe::ajouter_joueur(c, id, payload.prenom, payload.nom);
  });
  KV_INFO(kCible, fmt::format("Joueur ajouté : equipe={}, joueur_id={}, nom='{} {}'", id, joueur.id,
                              joueur.prenom, joueur.nom));
  return joueur.into_response(201);
}

Reply historique_equipe(AppState state, std::int64_t id) {
  const auto [equipe, historique] = db::read(*state.pool, [&](sql::Connection& c) {
    auto e = equipe_existante(c, id);
    return std::pair{std::move(e), db::repository::match_::lister_historique_equipe(c, id)};
  });
  KV_INFO(kCible, fmt::format("Historique équipe '{}' (id={}) : {} matchs", equipe.nom, id,
                              historique.size()));
  json::Value liste = json::Value::array();
  for (const auto& m : historique) liste.push_back(m.to_value());
  json::Value reponse = json::Value::object();
  reponse["equipe_id"] = id;
  reponse["equipe_nom"] = equipe.nom;
  reponse["historique"] = std::move(liste);
  reponse["total"] = historique.size();
  return reponse;
}

Reply supprimer_joueur(AppState state, std::int64_t id) {
  const auto joueur = db::write(
      *state.pool, [&](sql::Connection& c) { return services::equipe::supprimer_joueur(c, id); });
  KV_WARN(kCible, fmt::format("Joueur supprimé : id={}, nom='{} {}', equipe={}", id, joueur.prenom,
                              joueur.nom, joueur.id_equipe));
  return EmptyReply{204};
}

}  // namespace api::equipes
