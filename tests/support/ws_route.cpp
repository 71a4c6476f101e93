/*
 * Serves one WebSocket upgrade route on loopback and drives a blocking WebSocket client against
 * it. The RouteWs constructor binds an acceptor to an ephemeral port, queues the accept loop on
 * its context, and starts one thread to run that context. Each accepted socket gets its own
 * coroutine. That coroutine reads one HTTP request, converts it, and asks the route's check. A
 * non-101 answer is written back as plain HTTP/1.1. A 101 hands the stream, request and answer to
 * takeover. ClientWs runs each of its steps through run_bounded on its own context, so a step that
 * stalls ends with WaitExpired.
 */
#include "support/ws_route.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/request.hpp"
#include "support/bounded_io.hpp"

namespace test_support {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
using tcp = asio::ip::tcp;

// The whole target, query included, becomes the path too. Any version other than 10 is reported as
// HTTP/1.1. Headers are copied in their order, with duplicates kept.
http::Request convertir(const http::UpgradeRequest& r) {
  http::Request req;
  req.method = std::string(r.method_string());
  req.target = std::string(r.target());
  req.path = req.target;
  req.version = r.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& f : r) {
    req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  return req;
}

asio::awaitable<void> servir(tcp::socket socket,
                             std::shared_ptr<const http::UpgradeHandler> route) {
  beast::tcp_stream flux(std::move(socket));
  beast::flat_buffer tampon;
  http::UpgradeRequest requete;
  co_await beast_http::async_read(flux, tampon, requete, asio::use_awaitable);
  auto reponse = route->check(convertir(requete));
  // Anything but 101 is a refusal: its status, headers and body are sent as they are, and the
  // connection ends when the stream goes out of scope at the co_return.
  if (reponse.status != 101) {
    beast_http::response<beast_http::string_body> r{static_cast<beast_http::status>(reponse.status),
                                                    11};
    for (const auto& [n, v] : reponse.headers) r.insert(n, v);
    r.body() = reponse.body;
    // Sets Content-Length from the body, so the client knows where the refusal ends.
    r.prepare_payload();
    co_await beast_http::async_write(flux, r, asio::use_awaitable);
    co_return;
  }
  // Takeover takes ownership of the stream, the parsed request and the 101 answer, and gets
  // default deadlines.
  co_await route->takeover(std::move(flux), std::move(requete), std::move(reponse),
                           http::Deadlines{});
}

asio::awaitable<void> accepter(tcp::acceptor& acceptor, asio::io_context& io,
                               std::shared_ptr<const http::UpgradeHandler> route) {
  for (;;) {
    // On the context's own executor, which one thread runs, as each worker of the server
    // keeps the connections it accepts.
    auto socket = co_await acceptor.async_accept(io.get_executor(), asio::use_awaitable);
    // The socket's executor is io's, so the connection stays on the one thread that runs io_.
    asio::co_spawn(socket.get_executor(), servir(std::move(socket), route), asio::detached);
  }
}

}  // namespace

RouteWs::RouteWs(std::shared_ptr<const http::UpgradeHandler> route)
    : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), route_(std::move(route)) {
  // The acceptor is already bound when this runs, so port() is valid before the thread starts; io_
  // is declared before acceptor_, which the acceptor's construction needs.
  asio::co_spawn(io_, accepter(acceptor_, io_, route_), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

// Stopping first makes run() return so that the join cannot wait on the endless accept loop.
RouteWs::~RouteWs() {
  io_.stop();
  thread_.join();
}

ClientWs::ClientWs(unsigned short port) {
  run_bounded(
      io, ws.next_layer(),
      [&](auto handler) {
        ws.next_layer().async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                      std::move(handler));
      },
      "the connection to port " + std::to_string(port), [] { return std::string("none"); });
  run_bounded(
      io, ws.next_layer(),
      [&](auto handler) { ws.async_handshake("127.0.0.1", "/ws", std::move(handler)); },
      "the answer to the handshake of /ws", [] { return std::string("none"); });
}

// lus_ grows only after a read completes, so a read that runs out is reported as message lus_ + 1,
// with lus_ messages before it.
std::string ClientWs::lire() {
  beast::flat_buffer b;
  run_bounded(
      io, ws.next_layer(), [&](auto handler) { ws.async_read(b, std::move(handler)); },
      "message " + std::to_string(lus_ + 1) + " on /ws",
      [&] { return std::to_string(lus_) + " message(s) before it"; });
  ++lus_;
  // A binary message fails this expectation, but its bytes are still returned.
  EXPECT_TRUE(ws.got_text());
  return beast::buffers_to_string(b.data());
}

// Per the header, async_close sends the Close and keeps reading until the server's Close arrives,
// all within one bound.
void ClientWs::fermer(beast::websocket::close_code code) {
  run_bounded(
      io, ws.next_layer(), [&](auto handler) { ws.async_close(code, std::move(handler)); },
      "the server's Close on /ws", [&] { return std::to_string(lus_) + " message(s) read"; });
}

}  // namespace test_support
