#pragma once

// GET /ws: browsers follow the tournament live. The upgrade refuses what is not a WebSocket
// opening handshake, answers 101 and hands each accepted connection to its own client task,
// which forwards every event text of the hub and ignores what the browser sends.

#include <memory>

#include "api/app_state.hpp"
#include "ws/connection.hpp"

namespace http {
struct UpgradeHandler;
}

namespace api::websocket {

inline constexpr std::string_view kTarget = "korvane::api::websocket";

// The upgrade route; each accepted connection gets `gerer_socket` with its own state copy.
// Opens no span and logs nothing of its own.
std::shared_ptr<const http::UpgradeHandler> websocket_handler(AppState state);

// The client task: subscribes to the hub, then relays on the connection's own task until the
// client leaves, logging its lines under korvane::api::websocket.
void gerer_socket(ws::Connection socket, AppState state);

}  // namespace api::websocket
