#include "api/routeur.hpp"

namespace api {

http::Response health_check() {
  return http::Response::json(200, R"({"status":"ok","version":"0.6.0"})");
}

http::Router creer_routeur(AppState state) {
  http::Router router;
  router.add("GET", "/api/health", [](http::Request&) { return health_check(); });
  (void)state;
  return router;
}

}  // namespace api
