#pragma once

// Inside of http::Server, for its sources only (Asio): the listener (listener.cpp), the
// connections (session.cpp) and the facade (server.cpp) share it.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/deadlines.hpp"
#include "http/router.hpp"
#include "http/runtime_impl.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"

namespace http {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

// One accepted connection. The socket was accepted on `strand`, which is therefore the
// stream's executor; the connection's coroutine runs there and is the only one to use the
// stream, until a route takes the connection over.
struct Connection {
  Connection(boost::asio::ip::tcp::socket socket, Strand s)
      : strand(std::move(s)), stream(std::move(socket)) {}

  Strand strand;
  boost::beast::tcp_stream stream;
  // Both touched only on `strand`.
  bool idle = false;  // waiting for a request: a graceful stop closes it at once
  bool stop = false;  // the server is stopping: no further request on this connection
};

struct Server::Impl : std::enable_shared_from_this<Impl> {
  Impl(Runtime& runtime, Router r, const std::filesystem::path& static_root, Deadlines d)
      : rt(runtime.impl()),
        router(std::move(r)),
        css{static_root / "css", "/css", false},
        js{static_root / "js", "/js", false},
        html{static_root / "html", "", true},
        deadlines(d),
        accept_strand(boost::asio::make_strand(rt.io)),
        acceptor(accept_strand) {}

  Runtime::Impl& rt;
  Router router;
  static_files::Tree css, js, html;
  Deadlines deadlines;
  Strand accept_strand;
  boost::asio::ip::tcp::acceptor acceptor;
  std::unique_ptr<boost::asio::signal_set> signals;

  std::mutex mutex;
  std::condition_variable done;
  // The connections a graceful stop waits for: every open one not taken over by a route.
  std::set<std::shared_ptr<Connection>> connections;
  bool stopping = false;
  bool accepting = false;
  std::optional<std::string> error;

  // listener.cpp
  void bind(const std::string& host, std::uint16_t port);
  boost::asio::awaitable<void> accept_loop();  // on accept_strand
  void begin_stop();                           // on accept_strand
  // The connection no longer counts for the graceful stop (ended, or taken over).
  void forget(const std::shared_ptr<Connection>& c);
};

// session.cpp: serves the requests of one connection until it ends, is taken over by a
// route, or the server stops. Runs on the connection's strand.
boost::asio::awaitable<void> serve_connection(Server::Impl& server, std::shared_ptr<Connection> c);

}  // namespace http
