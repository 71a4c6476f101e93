#include "api/routeur.hpp"

#include "api/handler.hpp"
#include "api/logs.hpp"
#include "api/matchs.hpp"
#include "api/ronde_suivante.hpp"
#include "api/rondes.hpp"
#include "api/tours.hpp"
#include "api/websocket.hpp"

namespace api {

http::Response health_check() {
  return http::Response::json(200, R"({"status":"ok","version":"0.6.0"})");
}

http::Router creer_routeur(AppState state) {
  http::Router router;
  router.add("GET", "/api/health", [](http::Request&) { return health_check(); });
  router.add("POST", "/api/tournois/:id/rondes/suivante",
             handler::bind({.name = "ronde_suivante",
                            .target = "korvane::api::tournois",
                            .entity_field = "tournoi_id"},
                           state, tournois::ronde_suivante));

  const auto ronde = [&](std::string_view name, auto logic) {
    return handler::bind({.name = name, .target = rondes::kCible, .entity_field = "ronde_id"},
                         state, logic);
  };
  router.add("GET", "/api/rondes/:id", ronde("get_ronde", rondes::get_ronde));
  router.add("GET", "/api/rondes/:id/matchs", ronde("matchs_ronde", rondes::matchs_ronde));
  router.add("GET", "/api/rondes/:id/tours", ronde("get_tours_ronde", rondes::get_tours_ronde));
  router.add("PUT", "/api/rondes/:id/demarrer", ronde("demarrer_ronde", rondes::demarrer_ronde));
  router.add("PUT", "/api/rondes/:id/cloturer", ronde("cloturer_ronde", rondes::cloturer_ronde));
  router.add("PUT", "/api/rondes/:id/pause",
             ronde("mettre_en_pause_handler", rondes::mettre_en_pause_handler));
  router.add("PUT", "/api/rondes/:id/reprendre",
             ronde("reprendre_handler", rondes::reprendre_handler));

  router.add(
      "GET", "/api/matchs/:id",
      handler::bind({.name = "get_match", .target = matchs::kCible, .entity_field = "match_id"},
                    state, matchs::get_match));
  router.add(
      "PUT", "/api/matchs/:id/score",
      handler::bind({.name = "saisir_score", .target = matchs::kCible, .entity_field = "match_id"},
                    state, matchs::saisir_score));
  router.add("GET", "/api/tours/:id",
             handler::bind({.name = "get_tour", .target = tours::kCible, .entity_field = "tour_id"},
                           state, tours::get_tour));
  router.add("POST", "/api/logs",
             handler::bind({.name = "recevoir_log_frontend", .target = logs::kCible, .span = false},
                           state, logs::recevoir_log_frontend));
  router.add_upgrade("/ws", websocket::websocket_handler(state));
  return router;
}

}  // namespace api
