/*
 * Follows the server's WebSocket events with a Boost.Beast client whose blocking reads run on a
 * thread of their own. The constructor connects and handshakes on /ws, starts the reader, then
 * polls the server console until one more subscription line than before appears, giving up after
 * about 30 s. The reader appends each message under the mutex and wakes attendre; nb_recus and
 * recus read the same vector under that lock, and fermer shuts the socket down so the reader's
 * read fails and the thread can be joined.
 */
#include "observateur.hpp"

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "serveur.hpp"

namespace bench::arbitres {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr std::string_view kAbonne = "Nouveau client WebSocket connecté";

std::size_t occurrences(const std::string& dans, std::string_view texte) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping occurrences are counted too.
  for (auto p = dans.find(texte); p != std::string::npos; p = dans.find(texte, p + 1)) ++n;
  return n;
}

}  // namespace

struct Observateur::Impl {
  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> ws{io};
  std::thread lecteur;
  mutable std::mutex mutex;
  mutable std::condition_variable recu;
  std::vector<std::string> textes;
};

Observateur::Observateur(Serveur& serveur) : impl_(std::make_unique<Impl>()) {
  // Counted before connecting, so a line left by an earlier client is not taken for this one's.
  const std::size_t avant = occurrences(serveur.console(), kAbonne);
  impl_->ws.next_layer().connect({asio::ip::address_v4::loopback(), serveur.port()});
  impl_->ws.handshake("127.0.0.1", "/ws");
  impl_->lecteur = std::thread([impl = impl_.get()] {
    beast::flat_buffer tampon;
    for (;;) {
      beast::error_code ec;
      impl->ws.read(tampon, ec);
      // Any read error, including the one the shutdown in fermer causes, ends the thread.
      if (ec) return;
      std::lock_guard lock(impl->mutex);
      impl->textes.push_back(beast::buffers_to_string(tampon.data()));
      // Emptied after each message so the buffer holds only the next one.
      tampon.consume(tampon.size());
      impl->recu.notify_all();
    }
  });
  // The client task logs this line once it has subscribed: every later event reaches us.
  for (int i = 0; i < 1500; ++i) {
    if (occurrences(serveur.console(), kAbonne) > avant) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The reader is stopped and joined before throwing, since the destructor will not run.
  fermer();
  throw std::runtime_error(
      "the WebSocket observer was not subscribed (its INFO line never came; is the log level "
      "above info?)");
}

Observateur::~Observateur() {
  fermer();
}

void Observateur::fermer() {
  // Ends the reader's blocking read without touching the stream from this thread.
  ::shutdown(impl_->ws.next_layer().native_handle(), SHUT_RDWR);
  if (impl_->lecteur.joinable()) impl_->lecteur.join();
}

std::size_t Observateur::nb_recus() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->textes.size();
}

bool Observateur::attendre(std::size_t n, int secondes) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->recu.wait_for(lock, std::chrono::seconds(secondes),
                              [&] { return impl_->textes.size() >= n; });
}

std::vector<std::string> Observateur::recus() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->textes;
}

}  // namespace bench::arbitres
