#pragma once

// The checks of a WebSocket opening handshake (protocol version 13) and the accept value.
// Kept free of Asio and Beast so that the checks can be driven from anywhere.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ws::handshake {

// A refused handshake: the status and the plain-text body of the answer.
struct Refusal {
  unsigned status;
  std::string_view text;
  std::string_view kind;  // which check failed, for the TRACE note of the refusal
};

inline constexpr std::string_view kMethod = "Request method must be `GET`";
inline constexpr std::string_view kConnection = "Connection header did not include 'upgrade'";
inline constexpr std::string_view kUpgrade = "`Upgrade` header did not include 'websocket'";
inline constexpr std::string_view kVersion = "`Sec-WebSocket-Version` header did not include '13'";
inline constexpr std::string_view kKey = "`Sec-WebSocket-Key` header missing";
inline constexpr std::string_view kTakeover =
    "WebSocket request couldn't be upgraded since no upgrade state was present";

// Returns the first value of a header (name compared without regard to ASCII case), or none.
using HeaderLookup = std::function<std::optional<std::string_view>(std::string_view name)>;

// The checks in their fixed order; the first failing one is the answer. `can_take_over`
// tells whether the server can hand the connection over.
std::optional<Refusal> check(std::string_view method, const HeaderLookup& header,
                             bool can_take_over);

// Base64 (standard alphabet, padded) of SHA-1(key bytes as received + the fixed GUID).
std::string accept_value(std::string_view key);

}  // namespace ws::handshake
