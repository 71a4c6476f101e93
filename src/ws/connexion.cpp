#include "ws/connexion.hpp"

#include <array>
#include <cassert>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include "http/extract.hpp"
#include "http/upgrade.hpp"
#include "ws/handshake.hpp"

namespace ws {

namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace beast_http = boost::beast::http;

// The layer under Beast's websocket stream. While `avaler` is set, writes are reported done
// and dropped: we write the 101 answer ourselves (Beast's own always carries a Server field,
// and it refuses keys that are not 24 base64 characters), then let Beast "accept" a clean
// copy of the request so that its stream is open, with its answer going nowhere.
class Couche {
 public:
  using next_layer_type = beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  explicit Couche(beast::tcp_stream flux) : next_(std::move(flux)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& tampons, Token&& token) {
    return next_.async_read_some(tampons, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& tampons, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& buffers) {
          if (avaler) {
            const std::size_t n = beast::buffer_bytes(buffers);
            auto ex = asio::get_associated_executor(handler, next_.get_executor());
            asio::post(ex, [h = std::move(handler), n]() mutable {
              std::move(h)(beast::error_code{}, n);
            });
          } else {
            next_.async_write_some(buffers, std::move(handler));
          }
        },
        token, tampons);
  }

  bool avaler = false;

 private:
  beast::tcp_stream next_;
};

template <class Handler>
void async_teardown(beast::role_type role, Couche& couche, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, couche.next_layer(), std::forward<Handler>(handler));
}

inline void teardown(beast::role_type role, Couche& couche, beast::error_code& ec) {
  using websocket::teardown;
  teardown(role, couche.next_layer(), ec);
}

using Canal = asio::experimental::concurrent_channel<void(beast::error_code)>;

// Whether `ex` is a strand: the reader, the relay and Beast's own timers of one connection
// share its stream, so they must all run on one.
bool on_strand(const asio::any_io_executor& ex) {
  return ex.target<asio::strand<asio::io_context::executor_type>>() != nullptr ||
         ex.target<asio::strand<asio::any_io_executor>>() != nullptr;
}

struct Session : std::enable_shared_from_this<Session> {
  explicit Session(beast::tcp_stream flux)
      : strand(flux.get_executor()),
        ws(std::move(flux)),
        reveil(std::make_shared<Canal>(strand, 1)) {}

  // The stream's own executor, the connection's strand.
  asio::any_io_executor strand;
  websocket::stream<Couche> ws;
  // Woken by the hub (from any thread) and by the reader; one pending wake-up is enough.
  std::shared_ptr<Canal> reveil;
  Subscription abonnement;
  std::unique_ptr<Observateur> observateur;
  std::optional<FinRelais> fin_lecture;  // set by the reader when the client side ended
  bool fini = false;
};

namespace {

FinRelais classer(const beast::error_code& ec) {
  if (ec == websocket::error::closed) return FinRelais::Close;
  if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) {
    return FinRelais::FluxTermine;
  }
  return FinRelais::ErreurReception;
}

// Reads and drops whatever the client sends (Beast answers pings itself) until the client
// closes or the connection fails; then tells the relay.
asio::awaitable<void> lire(std::shared_ptr<Session> s) {
  std::array<char, 4096> tampon;
  for (;;) {
    auto [ec, n] =
        co_await s->ws.async_read_some(asio::buffer(tampon), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) {
      if (!s->fini) s->fin_lecture = classer(ec);
      s->reveil->try_send(beast::error_code{});
      co_return;
    }
  }
}

asio::awaitable<void> relayer(std::shared_ptr<Session> s) {
  std::weak_ptr<Canal> canal = s->reveil;
  s->abonnement.set_notifier([canal] {
    if (auto c = canal.lock()) c->try_send(beast::error_code{});
  });

  FinRelais raison = FinRelais::FluxTermine;
  for (;;) {
    // Once the client side has ended, nothing more can be delivered: it goes first (a text
    // sent to a stream that already took the client's Close would only fail).
    if (s->fin_lecture) {
      raison = *s->fin_lecture;
      break;
    }
    auto reception = s->abonnement.try_recv();
    if (reception.kind == Reception::Kind::Message) {
      auto [ec, n] = co_await s->ws.async_write(asio::buffer(reception.texte),
                                                asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) {
        // A send that failed because the client had just closed reports the close.
        raison = s->fin_lecture.value_or(FinRelais::EnvoiEchoue);
        break;
      }
      continue;
    }
    if (reception.kind == Reception::Kind::Retard) {
      s->observateur->retard(reception.perdus);
      continue;
    }
    co_await s->reveil->async_receive(asio::as_tuple(asio::use_awaitable));
  }

  s->fini = true;
  s->observateur->fin(raison);
  s->observateur.reset();
  s->abonnement = Subscription();
  beast::error_code ignore;
  beast::get_lowest_layer(s->ws).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignore);
  beast::get_lowest_layer(s->ws).socket().close(ignore);
}

// The request Beast sees: every check it makes passes, since ours already did.
http::UpgradeRequest requete_propre(const http::UpgradeRequest& origine) {
  http::UpgradeRequest r;
  r.method(beast_http::verb::get);
  r.target(origine.target());
  r.version(11);
  r.set(beast_http::field::host, "localhost");
  r.set(beast_http::field::connection, "upgrade");
  r.set(beast_http::field::upgrade, "websocket");
  r.set(beast_http::field::sec_websocket_version, "13");
  r.set(beast_http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  return r;
}

asio::awaitable<void> prendre(beast::tcp_stream flux, http::UpgradeRequest requete,
                              http::Response reponse,
                              std::function<void(Connexion)> sur_connexion) {
  flux.expires_never();
  // The server accepted the socket on the connection's strand and runs this task there: the
  // stream's executor is the strand that the reader and the relay will share.
  assert(on_strand(flux.get_executor()));
  auto session = std::make_shared<Session>(std::move(flux));

  // The 101 answer exactly as the check built it.
  beast_http::response<beast_http::empty_body> cent_un{beast_http::status::switching_protocols,
                                                       requete.version()};
  for (const auto& [nom, valeur] : reponse.headers) cent_un.insert(nom, valeur);
  auto [ec_ecriture, n] = co_await beast_http::async_write(
      beast::get_lowest_layer(session->ws), cent_un, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec_ecriture) co_return;  // the client went away: nothing starts, nothing is logged

  session->ws.next_layer().avaler = true;
  auto [ec_accept] = co_await session->ws.async_accept(requete_propre(requete),
                                                       asio::as_tuple(asio::use_awaitable));
  session->ws.next_layer().avaler = false;
  if (ec_accept) co_return;

  websocket::stream_base::timeout delais{};
  delais.handshake_timeout = websocket::stream_base::none();
  delais.idle_timeout = websocket::stream_base::none();
  delais.keep_alive_pings = false;
  session->ws.set_option(delais);
  session->ws.read_message_max(kMessageMax);
  session->ws.text(true);

  sur_connexion(Connexion(std::move(session)));
}

}  // namespace

}  // namespace detail

Connexion::Connexion(std::shared_ptr<detail::Session> session) : session_(std::move(session)) {}
Connexion::Connexion(Connexion&&) noexcept = default;
Connexion& Connexion::operator=(Connexion&&) noexcept = default;
Connexion::~Connexion() {
  // A connection that nobody relays is closed at once.
  if (session_ && !session_->observateur) {
    boost::beast::error_code ignore;
    boost::beast::get_lowest_layer(session_->ws).socket().close(ignore);
  }
}

void Connexion::relayer(Subscription abonnement, std::unique_ptr<Observateur> observateur) && {
  namespace asio = boost::asio;
  auto session = std::move(session_);
  session->abonnement = std::move(abonnement);
  session->observateur = std::move(observateur);
  auto ignorer = [](std::exception_ptr) {};
  asio::co_spawn(session->strand, detail::lire(session), ignorer);
  asio::co_spawn(session->strand, detail::relayer(session), ignorer);
}

std::shared_ptr<const http::UpgradeHandler> route_upgrade(
    std::function<void(Connexion)> sur_connexion) {
  auto route = std::make_shared<http::UpgradeHandler>();
  route->check = [](const http::Request& requete) -> http::Response {
    auto entetes = [&](std::string_view nom) { return requete.header(nom); };
    if (auto refus = handshake::verifier(requete.method, entetes, true)) {
      return http::extract::reject(refus->status, std::string(refus->texte), refus->genre);
    }
    auto reponse = http::Response::empty(101);
    reponse.set_header("connection", "upgrade");
    reponse.set_header("upgrade", "websocket");
    reponse.set_header("sec-websocket-accept",
                       handshake::cle_acceptation(*requete.header("Sec-WebSocket-Key")));
    return reponse;
  };
  route->takeover = [sur_connexion = std::move(sur_connexion)](boost::beast::tcp_stream flux,
                                                               http::UpgradeRequest requete,
                                                               http::Response reponse) {
    return detail::prendre(std::move(flux), std::move(requete), std::move(reponse), sur_connexion);
  };
  return route;
}

}  // namespace ws
