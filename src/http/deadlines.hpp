#pragma once

// How long the server waits on a client. Every socket read and write has a deadline: a
// client that stalls loses its connection, one that keeps making progress is served to the
// end however slow it is. Free of Asio: the WebSocket route reads it too.

#include <chrono>
#include <optional>
#include <string_view>

namespace http {

// Name of the variable that replaces every deadline by one number of milliseconds (tests).
inline constexpr std::string_view kDeadlineVariable = "KORVANE_SOCKET_DEADLINE_MS";

struct Deadlines {
  // The whole head of a request, from its first byte (from the accept on a new connection).
  std::chrono::milliseconds head = std::chrono::seconds(30);
  // A keep-alive connection waiting for the first byte of its next request.
  std::chrono::milliseconds idle = std::chrono::seconds(60);
  // Each read of a request body: the body must keep coming, however long it takes in all.
  std::chrono::milliseconds body_read = std::chrono::seconds(30);
  // Each write of an answer: a client that takes no byte for this long is given up.
  std::chrono::milliseconds write = std::chrono::seconds(30);
  // A WebSocket client that sends nothing (not even the answer to our ping, sent at half of
  // it) for this long is dropped. Beast's suggested value for servers.
  std::chrono::milliseconds websocket_idle = std::chrono::seconds(300);

  // Every deadline set to `each`.
  static Deadlines all(std::chrono::milliseconds each);
};

// The longest deadline the variable may ask for. Every deadline is added to a clock counted in
// nanoseconds: far larger values would overflow it and expire at once.
inline constexpr std::chrono::milliseconds kLongestDeadline = std::chrono::hours(24);

// The deadline a value of KORVANE_SOCKET_DEADLINE_MS asks for: a positive whole number of
// milliseconds in decimal digits, at most kLongestDeadline. std::nullopt for anything else.
std::optional<std::chrono::milliseconds> parse_deadline(std::string_view value);

}  // namespace http
