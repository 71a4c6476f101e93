#pragma once

// POST /api/logs: a browser's own warning or error, relayed into the server's log.

#include <cstddef>
#include <string_view>

#include "api/app_state.hpp"
#include "api/handler.hpp"
#include "models/payloads.hpp"

namespace api::logs {

inline constexpr std::string_view kTarget = "korvane::api::logs";

// The longest message (and module) relayed as it is, in bytes. A browser may send up to a
// body's 2 MiB, and every relay is copied to the console, the day's file and table `logs`: a
// flood of them would fill the disk three times over. 16 KiB holds any real report and its
// stack trace.
inline constexpr std::size_t kTailleMaxRelayee = 16 * 1024;
// Follows a text cut to kTailleMaxRelayee (on a character boundary): the text's whole length in
// bytes, after trimming.
inline constexpr std::string_view kMarqueTroncature = "… [tronqué : {} octets]";

// Trims the entry, checks it and logs "[frontend] [{module}] {message}" at WARN or ERROR
// under korvane::api::logs, the module and the message each cut to kTailleMaxRelayee; 204. Opens no
// span, touches no database, sends no event.
Reply recevoir_log_frontend(AppState state, models::payloads::LogFrontend entree);

// White space at both ends, as Unicode defines it (line breaks and no-break spaces included).
std::string_view rogner(std::string_view texte) noexcept;

}  // namespace api::logs
