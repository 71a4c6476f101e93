#include "api/changement.hpp"

#include <utility>
#include <variant>

#include "db/unit_of_work.hpp"
#include "json/writer.hpp"
#include "models/response.hpp"

namespace api {

namespace {

// The reply with its JSON written: what is left to do with it cannot fail.
Reply ecrite(Reply reponse) {
  if (const auto* valeur = std::get_if<json::Value>(&reponse)) {
    return models::JsonResponse{200, json::dump(*valeur)};
  }
  if (const auto* paire = std::get_if<std::pair<unsigned, json::Value>>(&reponse)) {
    return models::JsonResponse{paire->first, json::dump(paire->second)};
  }
  return reponse;
}

}  // namespace

Reply changer(const AppState& state, const std::function<Changement(sql::Connection&)>& travail) {
  Changement fait = db::write(
      *state.pool,
      [&](sql::Connection& c) {
        Changement changement = travail(c);
        changement.reponse = ecrite(std::move(changement.reponse));
        return changement;
      },
      [](const Changement& changement) {
        for (const auto& annonce : changement.annonces) db::announce(annonce);
      });
  return std::move(fait.reponse);
}

std::function<void()> diffusion(const AppState& state, EvenementWs evenement) {
  return [&state, evenement = std::move(evenement)] { diffuser(state, evenement); };
}

}  // namespace api
