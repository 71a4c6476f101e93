#include "api/routeur.hpp"

#include "api/handler.hpp"
#include "api/logs.hpp"
#include "api/phase_finale.hpp"
#include "api/websocket.hpp"

namespace api {

http::Response health_check() {
  return http::Response::json(200, R"({"status":"ok","version":"0.6.0"})");
}

http::Router creer_routeur(AppState state) {
  http::Router router;
  router.add("GET", "/api/health", [](http::Request&) { return health_check(); });
  router.add("POST", "/api/logs",
             handler::bind({.name = "recevoir_log_frontend", .target = logs::kCible, .span = false},
                           state, logs::recevoir_log_frontend));
  {
    // The final phase opens no handler span: its services open their own.
    auto bind = [&](std::string_view name, auto logic) {
      return handler::bind({.name = name, .target = phase_finale::kCible, .span = false}, state,
                           logic);
    };
    router.add("GET", "/api/tournois/:id/phase-finale",
               bind("get_phase_finale", phase_finale::get_phase_finale));
    router.add("POST", "/api/tournois/:id/phase-finale",
               bind("creer_phase_handler", phase_finale::creer_phase_handler));
    router.add("POST", "/api/phase-finale/:id/demarrer",
               bind("demarrer_phase_handler", phase_finale::demarrer_phase_handler));
    router.add("POST", "/api/tours-eliminatoires/:id/terminer",
               bind("terminer_tour_handler", phase_finale::terminer_tour_handler));
    router.add(
        "POST", "/api/matchs-eliminatoires/:id/score",
        bind("saisir_score_eliminatoire_handler", phase_finale::saisir_score_eliminatoire_handler));
  }
  router.add_upgrade("/ws", websocket::websocket_handler(state));
  return router;
}

}  // namespace api
