#pragma once

// The HTTP/1.1 server: the listener, one coroutine per connection, the static files, the
// CORS and tracing layers around the router, and the graceful stop on the first SIGINT or
// SIGTERM.
// Asio stays in the sources: server.cpp (this face), listener.cpp (binding, accepting,
// stopping), session.cpp (a connection's requests), file_stream.cpp and writer.cpp.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "http/deadlines.hpp"
#include "http/router.hpp"
#include "http/runtime.hpp"

namespace http {

// The listener could not be bound; what() is the resolver's or the socket's text.
class BindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Target of the server's own events (accept failures, the bound address at DEBUG).
inline constexpr std::string_view kServerTarget = "http::server";

class Server {
 public:
  // Binds `host` + ":" + `port`: a literal socket address as it is, else the host resolved
  // and each address tried in turn (backlog 128). Throws BindError. The static trees are
  // `static_root`/css, /js and /html. `deadlines` bound every wait on a client.
  Server(Runtime& runtime, Router router, std::filesystem::path static_root,
         const std::string& host, std::uint16_t port, Deadlines deadlines = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // The port the listener is bound to (the chosen one when 0 was asked for).
  std::uint16_t local_port() const;

  // Serves until the first SIGINT or SIGTERM (listened to from this call on, and only once:
  // a second signal of either kind gets its default action), then stops accepting, closes
  // idle connections, lets requests in progress finish (their answers say "connection:
  // close") and returns once the last connection has ended. A client that stalls is not a
  // request in progress: its connection ends at its next deadline. Connections taken over
  // (WebSocket) are not waited for. Returns the error text when serving ended with an error.
  std::optional<std::string> serve();

  // Starts the same graceful stop as a signal does (for tests and embedding).
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace http
