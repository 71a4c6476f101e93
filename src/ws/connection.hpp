#pragma once

// The WebSocket endpoint as the rest of the system sees it, free of Asio and Beast: the
// upgrade route to mount on the router, and the accepted connection that relays the texts
// of a hub subscription to its browser. What is logged along the way is up to the observer.

#include <cstdint>
#include <functional>
#include <memory>

#include "ws/hub.hpp"

namespace http {
struct UpgradeHandler;
}

namespace ws {

// Why a relay ended.
enum class RelayEnd : std::uint8_t {
  SendFailed,     // sending to the client failed
  Close,          // the client sent a Close message
  ReceiveFailed,  // receiving from the client failed (protocol fault, reset, too large...)
  StreamEnded,    // the client's stream ended without a Close message
};

// Told what happens on one relay. Called on the connection's own task, never concurrently.
class Observer {
 public:
  virtual ~Observer() = default;
  // The subscription lost `lost` texts; the relay goes on with the oldest still held.
  virtual void lagged(std::uint64_t lost) = 0;
  // The relay is over; the observer is destroyed right after, then the connection closed.
  virtual void ended(RelayEnd reason) = 0;
};

namespace detail {
struct Session;
}

// An accepted WebSocket connection (the 101 answer has gone out).
class Connection {
 public:
  explicit Connection(std::shared_ptr<detail::Session> session);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Starts the connection's task and returns at once. The task sends each text of the
  // subscription as one text message, waiting for each send to finish, and drops whatever
  // the client sends, until a send fails, the client closes, or reading fails or ends.
  // Once it returns the connection is closed without a Close message of our own.
  void relay(Subscription subscription, std::unique_ptr<Observer> observer) &&;

 private:
  std::shared_ptr<detail::Session> session_;
};

// The route for GET on the WebSocket path: the handshake checks with their plain-text
// refusals, then the 101 answer (accept value, no subprotocol, nothing else), then
// `on_connection` with the connection, on the connection's own task. A connection lost
// before the 101 has gone out ends silently and never reaches `on_connection`. A client that
// stays silent for the server's WebSocket idle deadline, pinged at half of it, is dropped.
std::shared_ptr<const http::UpgradeHandler> route_upgrade(
    std::function<void(Connection)> on_connection);

// Incoming limits: a message may be at most 64 MiB.
inline constexpr std::uint64_t kMessageMax = 64ull * 1024 * 1024;

}  // namespace ws
