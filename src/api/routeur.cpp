#include "api/routeur.hpp"

#include "api/handler.hpp"
#include "api/logs.hpp"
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
  router.add_upgrade("/ws", websocket::websocket_handler(state));
  return router;
}

}  // namespace api
