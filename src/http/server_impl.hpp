#pragma once

// Inside of http::Server, for its sources only (Asio): the listener (listener.cpp), the
// connections (session.cpp) and the facade (server.cpp) share it.

#include <atomic>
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
#include <boost/beast/core/tcp_stream.hpp>

#include "http/deadlines.hpp"
#include "http/router.hpp"
#include "http/runtime_impl.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"

namespace http {

using Executor = boost::asio::io_context::executor_type;

// One accepted connection. Its socket belongs to the I/O context of one worker, which only
// that worker's thread runs: the connection's coroutine, the stop's closing of it and the
// timers of its stream all run on that thread, one at a time, so no strand is needed. The
// coroutine is the only one to use the stream, until a route takes the connection over.
struct Connection {
  Connection(boost::asio::ip::tcp::socket socket, Executor e)
      : executor(e), stream(std::move(socket)) {}

  Executor executor;
  boost::beast::tcp_stream stream;
  // Waiting for a request: a graceful stop closes it at once. Touched only on `executor`.
  bool idle = false;
};

struct Server::Impl : std::enable_shared_from_this<Impl> {
  Impl(Runtime& runtime, Router r, const std::filesystem::path& static_root, Deadlines d)
      : rt(runtime.impl()),
        router(std::move(r)),
        css{static_root / "css", "/css", false},
        js{static_root / "js", "/js", false},
        html{static_root / "html", "", true},
        deadlines(d),
        accept_executor(rt.first().get_executor()),
        acceptor(accept_executor) {}

  Runtime::Impl& rt;
  Router router;
  static_files::Tree css, js, html;
  Deadlines deadlines;
  // The server's own tasks (accepting, the signals, the stop) run on the first worker's
  // thread, one at a time, like a connection's.
  Executor accept_executor;
  boost::asio::ip::tcp::acceptor acceptor;
  std::unique_ptr<boost::asio::signal_set> signals;

  std::mutex mutex;
  std::condition_variable done;
  // The connections a graceful stop waits for: every open one not taken over by a route.
  std::set<std::shared_ptr<Connection>> connections;
  // The stop has begun: no further request is read, and every answer framed from then on
  // says "connection: close". Set under `mutex`, read by the connections without it.
  std::atomic<bool> stopping{false};
  bool accepting = false;
  std::optional<std::string> error;

  // listener.cpp
  void bind(const std::string& host, std::uint16_t port);
  boost::asio::awaitable<void> accept_loop();  // on accept_executor
  void begin_stop();                           // on accept_executor
  // The connection no longer counts for the graceful stop (ended, or taken over).
  void forget(const std::shared_ptr<Connection>& c);
};

// session.cpp: serves the requests of one connection until it ends, is taken over by a
// route, or the server stops. Runs on the connection's executor.
boost::asio::awaitable<void> serve_connection(Server::Impl& server, std::shared_ptr<Connection> c);

}  // namespace http
