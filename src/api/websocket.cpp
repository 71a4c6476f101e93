#include "api/websocket.hpp"

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "ws/hub.hpp"

namespace api::websocket {

namespace {

// Holds the client's state copy (and with it a sender of the hub) until the task ends.
class Journal : public ws::Observateur {
 public:
  explicit Journal(AppState state) : state_(std::move(state)) {}

  void retard(std::uint64_t perdus) override {
    KV_WARN(kCible,
            fmt::format("Client WebSocket en retard de {} message(s) — messages perdus", perdus));
  }

  void fin(ws::FinRelais raison) override {
    switch (raison) {
      case ws::FinRelais::EnvoiEchoue:
        KV_DEBUG(kCible, "Client WebSocket déconnecté (erreur d'envoi)");
        break;
      case ws::FinRelais::Close:
        KV_DEBUG(kCible, "Client WebSocket a envoyé Close");
        break;
      case ws::FinRelais::ErreurReception:
        KV_DEBUG(kCible, "Erreur de réception WebSocket");
        break;
      case ws::FinRelais::FluxTermine:
        KV_DEBUG(kCible, "Client WebSocket déconnecté (connexion fermée)");
        break;
    }
    KV_INFO(kCible, "Client WebSocket déconnecté");
  }

 private:
  AppState state_;
};

}  // namespace

void gerer_socket(ws::Connexion socket, AppState state) {
  auto abonnement = state.tx->subscribe();
  KV_INFO(kCible, "Nouveau client WebSocket connecté");
  std::move(socket).relayer(std::move(abonnement), std::make_unique<Journal>(std::move(state)));
}

std::shared_ptr<const http::UpgradeHandler> websocket_handler(AppState state) {
  return ws::route_upgrade(
      [state = std::move(state)](ws::Connexion socket) { gerer_socket(std::move(socket), state); });
}

}  // namespace api::websocket
