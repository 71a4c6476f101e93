#include "api/changement.hpp"

#include <utility>

#include "db/unit_of_work.hpp"

namespace api {

Reply changer(const AppState& state, const std::function<Changement(sql::Connection&)>& travail) {
  Changement fait = db::write(
      *state.pool,
      [&](sql::Connection& c) {
        Changement changement = travail(c);
        changement.reponse = handler::written(std::move(changement.reponse));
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
