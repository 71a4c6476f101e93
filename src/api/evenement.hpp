#pragma once

// The event text sent to every WebSocket client after a successful change:
// {"data":{...},"type":"..."}, compact, keys of every object in byte order.

#include <string>

#include "api/app_state.hpp"
#include "json/writer.hpp"

namespace api {

struct EvenementWs {
  std::string type;  // "tournoi_demarre", "score_mis_a_jour", ...
  json::Value data;  // an object; its keys come out sorted

  std::string texte() const;
};

// Sends the event on the state's hub at once. A change announces its events through
// api::diffusion instead, which publishes them in the order of the commits.
// The result is ignored: nobody listening is not an error and changes nothing for the request.
void diffuser(const AppState& state, const EvenementWs& evenement);

}  // namespace api
