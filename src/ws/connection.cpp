#include "ws/connection.hpp"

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

// The layer under Beast's websocket stream. While `swallow_writes` is set, writes are reported done
// and dropped: we write the 101 answer ourselves (Beast's own always carries a Server field,
// and it refuses keys that are not 24 base64 characters), then let Beast "accept" a clean
// copy of the request so that its stream is open, with its answer going nowhere.
class HandshakeLayer {
 public:
  using next_layer_type = beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  explicit HandshakeLayer(beast::tcp_stream stream) : next_(std::move(stream)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& buffers) {
          if (swallow_writes) {
            const std::size_t n = beast::buffer_bytes(buffers);
            auto ex = asio::get_associated_executor(handler, next_.get_executor());
            asio::post(ex, [h = std::move(handler), n]() mutable {
              std::move(h)(beast::error_code{}, n);
            });
          } else {
            next_.async_write_some(buffers, std::move(handler));
          }
        },
        token, buffers);
  }

  bool swallow_writes = false;

 private:
  beast::tcp_stream next_;
};

template <class Handler>
void async_teardown(beast::role_type role, HandshakeLayer& layer, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, layer.next_layer(), std::forward<Handler>(handler));
}

inline void teardown(beast::role_type role, HandshakeLayer& layer, beast::error_code& ec) {
  using websocket::teardown;
  teardown(role, layer.next_layer(), ec);
}

using WakeUp = asio::experimental::concurrent_channel<void(beast::error_code)>;

// Whether this thread runs `ex` now. The reader, the relay and Beast's own timers of one
// connection share its stream, so they must all run on one executor that runs its handlers one
// at a time: an I/O context that a single thread runs (the server's workers).
bool running_on(const asio::any_io_executor& ex) {
  auto* e = ex.target<asio::io_context::executor_type>();
  return e != nullptr && e->running_in_this_thread();
}

struct Session : std::enable_shared_from_this<Session> {
  explicit Session(beast::tcp_stream stream)
      : executor(stream.get_executor()),
        ws(std::move(stream)),
        wake_up(std::make_shared<WakeUp>(executor, 1)) {}

  // The stream's own executor, which runs the connection's handlers one at a time.
  asio::any_io_executor executor;
  websocket::stream<HandshakeLayer> ws;
  // Woken by the hub (from any thread) and by the reader; one pending wake-up is enough.
  std::shared_ptr<WakeUp> wake_up;
  Subscription subscription;
  std::unique_ptr<Observer> observer;
  std::optional<RelayEnd> client_end;  // set by the reader when the client side ended
  bool relay_done = false;
};

namespace {

RelayEnd classify(const beast::error_code& ec) {
  if (ec == websocket::error::closed) return RelayEnd::Close;
  if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) {
    return RelayEnd::StreamEnded;
  }
  return RelayEnd::ReceiveFailed;
}

// Reads and drops whatever the client sends (Beast answers pings itself) until the client
// closes or the connection fails; then tells the relay.
asio::awaitable<void> read_loop(std::shared_ptr<Session> s) {
  std::array<char, 4096> buffer;
  for (;;) {
    auto [ec, n] =
        co_await s->ws.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) {
      if (!s->relay_done) s->client_end = classify(ec);
      s->wake_up->try_send(beast::error_code{});
      co_return;
    }
  }
}

asio::awaitable<void> relay(std::shared_ptr<Session> s) {
  std::weak_ptr<WakeUp> weak = s->wake_up;
  s->subscription.set_notifier([weak] {
    if (auto w = weak.lock()) w->try_send(beast::error_code{});
  });

  RelayEnd reason = RelayEnd::StreamEnded;
  for (;;) {
    // Once the client side has ended, nothing more can be delivered: it goes first (a text
    // sent to a stream that already took the client's Close would only fail).
    if (s->client_end) {
      reason = *s->client_end;
      break;
    }
    auto received = s->subscription.try_recv();
    if (received.kind == Reception::Kind::Message) {
      auto [ec, n] = co_await s->ws.async_write(asio::buffer(received.text),
                                                asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) {
        // A send that failed because the client had just closed reports the close.
        reason = s->client_end.value_or(RelayEnd::SendFailed);
        break;
      }
      continue;
    }
    if (received.kind == Reception::Kind::Lagged) {
      assert(running_on(s->executor));  // the observer is never called concurrently
      s->observer->lagged(received.lost);
      continue;
    }
    co_await s->wake_up->async_receive(asio::as_tuple(asio::use_awaitable));
  }

  s->relay_done = true;
  assert(running_on(s->executor));
  s->observer->ended(reason);
  s->observer.reset();
  s->subscription = Subscription();
  beast::error_code ignored;
  beast::get_lowest_layer(s->ws).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(s->ws).socket().close(ignored);
}

// The request Beast sees: every check it makes passes, since ours already did.
http::UpgradeRequest clean_request(const http::UpgradeRequest& original) {
  http::UpgradeRequest r;
  r.method(beast_http::verb::get);
  r.target(original.target());
  r.version(11);
  r.set(beast_http::field::host, "localhost");
  r.set(beast_http::field::connection, "upgrade");
  r.set(beast_http::field::upgrade, "websocket");
  r.set(beast_http::field::sec_websocket_version, "13");
  r.set(beast_http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  return r;
}

asio::awaitable<void> take_over(beast::tcp_stream stream, http::UpgradeRequest request,
                                http::Response response, http::Deadlines deadlines,
                                std::function<void(Connection)> on_connection) {
  // The server runs this task on the stream's own executor, which the reader and the relay
  // will share.
  assert(running_on(stream.get_executor()));
  auto session = std::make_shared<Session>(std::move(stream));
  auto& socket = beast::get_lowest_layer(session->ws);

  // The 101 answer exactly as the check built it.
  beast_http::response<beast_http::empty_body> switching{beast_http::status::switching_protocols,
                                                         request.version()};
  for (const auto& [name, value] : response.headers) switching.insert(name, value);
  socket.expires_after(deadlines.write);
  auto [ec_write, n] =
      co_await beast_http::async_write(socket, switching, asio::as_tuple(asio::use_awaitable));
  (void)n;
  // From here on the websocket stream keeps its own time; the socket's must be off.
  socket.expires_never();
  if (ec_write) co_return;  // the client went away: nothing starts, nothing is logged

  session->ws.next_layer().swallow_writes = true;
  auto [ec_accept] = co_await session->ws.async_accept(clean_request(request),
                                                       asio::as_tuple(asio::use_awaitable));
  session->ws.next_layer().swallow_writes = false;
  if (ec_accept) co_return;

  // A client that sends nothing, not even the answer to the ping sent when half of the idle
  // time has passed (a phone put to sleep), is dropped: its relay ends and frees its
  // subscription.
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.idle_timeout = deadlines.websocket_idle;
  session->ws.set_option(timeouts);
  session->ws.read_message_max(kMessageMax);
  session->ws.text(true);

  on_connection(Connection(std::move(session)));
}

}  // namespace

}  // namespace detail

Connection::Connection(std::shared_ptr<detail::Session> session) : session_(std::move(session)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() {
  // A connection that nobody relays is closed at once.
  if (session_ && !session_->observer) {
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(session_->ws).socket().close(ignored);
  }
}

void Connection::relay(Subscription subscription, std::unique_ptr<Observer> observer) && {
  namespace asio = boost::asio;
  auto session = std::move(session_);
  session->subscription = std::move(subscription);
  session->observer = std::move(observer);
  auto ignore_end = [](std::exception_ptr) {};
  asio::co_spawn(session->executor, detail::read_loop(session), ignore_end);
  asio::co_spawn(session->executor, detail::relay(session), ignore_end);
}

std::shared_ptr<const http::UpgradeHandler> route_upgrade(
    std::function<void(Connection)> on_connection) {
  auto route = std::make_shared<http::UpgradeHandler>();
  route->check = [](const http::Request& request) -> http::Response {
    auto headers = [&](std::string_view name) { return request.header(name); };
    if (auto refusal = handshake::check(request.method, headers, true)) {
      return http::extract::reject(refusal->status, std::string(refusal->text), refusal->kind);
    }
    auto response = http::Response::empty(101);
    response.set_header("connection", "upgrade");
    response.set_header("upgrade", "websocket");
    response.set_header("sec-websocket-accept",
                        handshake::accept_value(*request.header("Sec-WebSocket-Key")));
    return response;
  };
  route->takeover = [on_connection = std::move(on_connection)](
                        boost::beast::tcp_stream stream, http::UpgradeRequest request,
                        http::Response response, http::Deadlines deadlines) {
    return detail::take_over(std::move(stream), std::move(request), std::move(response), deadlines,
                             on_connection);
  };
  return route;
}

}  // namespace ws
