/*
 * Connects accepted WebSocket connections to the event hub. websocket_handler wraps gerer_socket
 * in an upgrade route. gerer_socket subscribes through state.tx and then hands the connection, the
 * subscription and a Journal observer to relay. Journal only logs: a warning when the client falls
 * behind, and a debug line naming why the relay ended followed by one info line.
 */
#include "api/websocket.hpp"

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "ws/hub.hpp"

namespace api::websocket {

namespace {

// Holds the client's state copy (and with it a sender of the hub) until the task ends.
class Journal : public ws::Observer {
 public:
  explicit Journal(AppState state) : state_(std::move(state)) {}

  // `perdus` is the number of hub messages this client skipped because it read too slowly.
  void lagged(std::uint64_t perdus) override {
    KV_WARN(kTarget,
            fmt::format("Client WebSocket en retard de {} message(s) — messages perdus", perdus));
  }

  void ended(ws::RelayEnd raison) override {
    switch (raison) {
      case ws::RelayEnd::SendFailed:
        KV_DEBUG(kTarget, "Client WebSocket déconnecté (erreur d'envoi)");
        break;
      case ws::RelayEnd::Close:
        KV_DEBUG(kTarget, "Client WebSocket a envoyé Close");
        break;
      case ws::RelayEnd::ReceiveFailed:
        KV_DEBUG(kTarget, "Erreur de réception WebSocket");
        break;
      case ws::RelayEnd::StreamEnded:
        KV_DEBUG(kTarget, "Client WebSocket déconnecté (connexion fermée)");
        break;
    }
    KV_INFO(kTarget, "Client WebSocket déconnecté");
  }

 private:
  AppState state_;
};

}  // namespace

void gerer_socket(ws::Connection socket, AppState state) {
  // Subscribing before relaying means that events broadcast from this point on are queued for this
  // client.
  auto abonnement = state.tx->subscribe();
  KV_INFO(kTarget, "Nouveau client WebSocket connecté");
  std::move(socket).relay(std::move(abonnement), std::make_unique<Journal>(std::move(state)));
}

std::shared_ptr<const http::UpgradeHandler> websocket_handler(AppState state) {
  // The lambda is not mutable, so `state` is const inside it and each accepted connection receives
  // its own copy.
  return ws::route_upgrade([state = std::move(state)](ws::Connection socket) {
    gerer_socket(std::move(socket), state);
  });
}

}  // namespace api::websocket
