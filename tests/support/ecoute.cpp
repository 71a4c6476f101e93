/*
 * Opens a WebSocket on /ws, completes the handshake under the bounded wait, then leaves the stream
 * to a reader thread that appends each message to a mutex-guarded list and notifies a condition
 * variable. The constructor returns only once the console shows one more subscription line than
 * before connecting. fermer shuts the socket down so the reader's blocking read fails and the
 * thread joins. retards sums the lag notices found in a console.
 */
#include "support/ecoute.hpp"

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/bounded_io.hpp"
#include "support/korvane_server.hpp"
#include "support/process.hpp"

namespace test_support {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr std::string_view kAbonne = "korvane::api::websocket: Nouveau client WebSocket connecté";

}  // namespace

struct Ecoute::Impl {
  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> ws{io};
  std::thread lecteur;
  mutable std::mutex mutex;
  mutable std::condition_variable recu;
  std::vector<std::string> textes;
};

Ecoute::Ecoute(const KorvaneServer& serveur)
    : Ecoute(serveur.port(), [&serveur] { return serveur.console(); }) {}

Ecoute::Ecoute(std::uint16_t port, const std::function<std::string()>& console)
    : impl_(std::make_unique<Impl>()) {
  // Counting before connecting means a line already in the console cannot end the wait below.
  const std::size_t avant = occurrences(console(), kAbonne);
  impl_->ws.next_layer().connect({asio::ip::address_v4::loopback(), port});
  run_bounded(
      impl_->io, impl_->ws.next_layer(),
      [&](auto handler) { impl_->ws.async_handshake("127.0.0.1", "/ws", std::move(handler)); },
      "the answer to the handshake of /ws", [] { return std::string("none"); });
  // The thread keeps the raw Impl pointer, so it must be joined, by fermer, before impl_ is
  // destroyed.
  impl_->lecteur = std::thread([impl = impl_.get()] {
    beast::flat_buffer tampon;
    for (;;) {
      beast::error_code ec;
      impl->ws.read(tampon, ec);
      // Any error, including the one fermer's shutdown causes, ends the thread; the texts already
      // kept stay readable.
      if (ec) return;
      std::lock_guard lock(impl->mutex);
      impl->textes.push_back(beast::buffers_to_string(tampon.data()));
      tampon.consume(tampon.size());
      impl->recu.notify_all();
    }
  });
  if (!wait_until([&] { return occurrences(console(), kAbonne) > avant; })) {
    // The destructor does not run when a constructor throws, so the reader is joined here; a
    // joinable std::thread destroyed along with impl_ would call std::terminate.
    fermer();
    throw std::runtime_error(
        "the WebSocket client was not subscribed (its INFO line never came; is the log level "
        "above info?)");
  }
}

Ecoute::~Ecoute() {
  fermer();
}

void Ecoute::fermer() {
  // Ends the reader's blocking read without touching the stream from this thread.
  ::shutdown(impl_->ws.next_layer().native_handle(), SHUT_RDWR);
  if (impl_->lecteur.joinable()) impl_->lecteur.join();
}

std::vector<std::string> Ecoute::attendre(std::size_t n, std::chrono::milliseconds attente) const {
  std::unique_lock lock(impl_->mutex);
  impl_->recu.wait_for(lock, attente, [&] { return impl_->textes.size() >= n; });
  return impl_->textes;
}

std::vector<std::string> Ecoute::recus() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->textes;
}

std::size_t Ecoute::nb_recus() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->textes.size();
}

std::optional<std::string> Ecoute::suivant(std::chrono::milliseconds attente) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->recu.wait_for(lock, attente, [&] { return impl_->textes.size() > lus_; })) {
    return std::nullopt;
  }
  // lus_ is suivant's own cursor: attendre and recus do not move it, so suivant still returns
  // texts they already gave.
  return impl_->textes[lus_++];
}

Retards retards(const std::string& console) {
  static const std::regex motif("Client WebSocket en retard de ([0-9]+) message\\(s\\)");
  Retards r;
  for (std::sregex_iterator it(console.begin(), console.end(), motif), fin; it != fin; ++it) {
    ++r.notices;
    // Each match counts as one notice; notices of 2 and 5 lost messages give notices 2 and perdus
    // 7.
    r.perdus += std::stoull((*it)[1].str());
  }
  return r;
}

}  // namespace test_support
