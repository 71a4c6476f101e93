#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace api {

// The API's route table with `state` captured by every route. It has no fallback: paths it
// does not declare go to the server's static files.
http::Router creer_routeur(AppState state);

// GET /api/health: {"status":"ok","version":"0.6.0"}; touches neither database nor config.
http::Response health_check();

}  // namespace api
