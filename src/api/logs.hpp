#pragma once

// POST /api/logs: a browser's own warning or error, relayed into the server's log.

#include "api/app_state.hpp"
#include "api/handler.hpp"
#include "models/payloads.hpp"

namespace api::logs {

inline constexpr std::string_view kCible = "korvane::api::logs";

// Trims the entry, checks it and logs "[frontend] [{module}] {message}" at WARN or ERROR
// under korvane::api::logs; 204. Opens no span, touches no database, sends no event.
Reply recevoir_log_frontend(AppState state, models::payloads::LogFrontend entree);

// White space at both ends, as Unicode defines it (line breaks and no-break spaces included).
std::string_view rogner(std::string_view texte) noexcept;

}  // namespace api::logs
