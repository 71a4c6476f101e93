#include "http/server.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/blocking_pool.hpp"
#include "http/cors.hpp"
#include "http/runtime_impl.hpp"
#include "http/static_files.hpp"
#include "http/upgrade.hpp"
#include "logging/logging.hpp"
#include "logging/request_trace.hpp"
#include "text/ascii.hpp"

namespace http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string os_error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  }
  return ec.message();
}

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its own executor with
// the result. The work is never abandoned: if the client leaves meanwhile, `f` still runs to
// its end and only the answer is lost.
//
// Callers name the function object and pass it by reference: g++ 12 may destroy twice a
// temporary with a destructor that lives inside a co_await expression.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingPool& pool, const F& f) {
  using R = std::invoke_result_t<F&>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
      [&pool](auto handler, F fn) {
        auto executor = asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        pool.submit([shared, fn = std::move(fn), executor]() mutable {
          std::exception_ptr error;
          R result{};
          try {
            result = fn();
          } catch (...) {
            error = std::current_exception();
          }
          asio::post(executor, [shared, error, result = std::move(result)]() mutable {
            (*shared)(error, std::move(result));
          });
        });
      },
      asio::use_awaitable, F(f));
}

struct Connection {
  Connection(tcp::socket socket, Strand s) : strand(std::move(s)), stream(std::move(socket)) {}
  Strand strand;
  beast::tcp_stream stream;
  // Touched only on `strand`.
  bool idle = false;
  bool stop = false;
};

bool connection_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset;
}

std::string endpoint_text(const tcp::endpoint& e) {
  auto a = e.address();
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), e.port());
  return fmt::format("{}:{}", a.to_string(), e.port());
}

std::string clean(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string serialize_head(const Response& r, std::uint64_t content_length, bool keep_alive) {
  auto reason = logging::request_trace::reason_phrase(r.status);
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, reason);
  for (const auto& [name, value] : r.headers) {
    if (text::iequals(name, "content-length") || text::iequals(name, "connection") ||
        text::iequals(name, "transfer-encoding")) {
      continue;
    }
    head += clean(name);
    head += ": ";
    head += clean(value);
    head += "\r\n";
  }
  bool bodyless = r.status < 200 || r.status == 204 || r.status == 304;
  if (!bodyless) head += fmt::format("content-length: {}\r\n", content_length);
  if (!keep_alive) head += "connection: close\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
  Impl(Runtime& runtime, Router r, const std::filesystem::path& static_root)
      : rt(runtime.impl()),
        router(std::move(r)),
        css{static_root / "css", "/css", false},
        js{static_root / "js", "/js", false},
        html{static_root / "html", "", true},
        accept_strand(asio::make_strand(rt.io)),
        acceptor(accept_strand) {}

  Runtime::Impl& rt;
  Router router;
  static_files::Tree css, js, html;
  Strand accept_strand;
  tcp::acceptor acceptor;
  std::unique_ptr<asio::signal_set> signals;

  std::mutex mutex;
  std::condition_variable done;
  std::set<std::shared_ptr<Connection>> connections;
  bool stopping = false;
  bool accepting = false;
  std::optional<std::string> error;

  void bind(const std::string& host, std::uint16_t port);
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> session(std::shared_ptr<Connection> c);
  asio::awaitable<bool> serve_one(Connection& c, beast::flat_buffer& buffer,
                                  beast_http::request_parser<beast_http::string_body>& parser,
                                  std::shared_ptr<Connection>& self, bool& taken_over);
  asio::awaitable<bool> write(Connection& c, const Response& r, const static_files::Answer* file,
                              bool send_body, bool keep_alive);
  void begin_stop();  // on accept_strand
  void forget(const std::shared_ptr<Connection>& c);
};

void Server::Impl::bind(const std::string& host, std::uint16_t port) {
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  // A literal socket address is used as it is; anything else goes to the resolver.
  std::string literal = host;
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
    auto v6 = asio::ip::make_address_v6(literal.substr(1, literal.size() - 2), ec);
    if (!ec) endpoints.emplace_back(v6, port);
  } else {
    auto v4 = asio::ip::make_address_v4(literal, ec);
    if (!ec) endpoints.emplace_back(v4, port);
  }
  if (endpoints.empty()) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
      throw BindError(fmt::format("failed to lookup address information: {}", ::gai_strerror(rc)));
    }
    for (auto* a = found; a != nullptr; a = a->ai_next) {
      tcp::endpoint e;
      if (a->ai_addrlen <= e.capacity()) {
        std::memcpy(e.data(), a->ai_addr, a->ai_addrlen);
        e.resize(a->ai_addrlen);
        endpoints.push_back(e);
      }
    }
    ::freeaddrinfo(found);
  }
  if (endpoints.empty()) throw BindError("could not resolve to any address");

  boost::system::error_code last;
  for (const auto& e : endpoints) {
    boost::system::error_code step;
    acceptor.open(e.protocol(), step);
    if (!step) acceptor.set_option(tcp::acceptor::reuse_address(true), step);
    if (!step) acceptor.bind(e, step);
    if (!step) acceptor.listen(128, step);
    if (!step) {
      KV_DEBUG(kServerTarget,
               fmt::format("listening on {}", endpoint_text(acceptor.local_endpoint())));
      return;
    }
    last = step;
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  throw BindError(os_error_text(last));
}

asio::awaitable<void> Server::Impl::accept_loop() {
  auto self = shared_from_this();
  while (true) {
    auto strand = asio::make_strand(rt.io);
    auto [ec, socket] = co_await acceptor.async_accept(strand, use_tuple);
    {
      std::lock_guard lock(mutex);
      if (stopping) {
        boost::system::error_code ignored;
        socket.close(ignored);
        break;
      }
    }
    if (ec) {
      if (ec == asio::error::operation_aborted) break;
      if (connection_error(ec)) continue;
      KV_ERROR(kServerTarget, "accept error", {{"error", ec.message()}});
      asio::steady_timer pause(accept_strand, std::chrono::seconds(1));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto c = std::make_shared<Connection>(std::move(socket), strand);
    {
      std::lock_guard lock(mutex);
      connections.insert(c);
    }
    asio::co_spawn(strand, session(c), [self, c](std::exception_ptr e) {
      if (e) {
        // A fault escaping a connection must not take the worker thread down with it.
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          KV_ERROR(kServerTarget, "connection error", {{"error", std::string(ex.what())}});
        } catch (...) {
        }
        self->forget(c);
      }
    });
  }
  {
    std::lock_guard lock(mutex);
    accepting = false;
  }
  done.notify_all();
}

void Server::Impl::forget(const std::shared_ptr<Connection>& c) {
  {
    std::lock_guard lock(mutex);
    connections.erase(c);
  }
  done.notify_all();
}

void Server::Impl::begin_stop() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    stopping = true;
    open.assign(connections.begin(), connections.end());
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
  for (auto& c : open) {
    asio::post(c->strand, [c] {
      c->stop = true;
      if (c->idle) {
        boost::system::error_code ignored_close;
        c->stream.socket().close(ignored_close);
      }
    });
  }
  done.notify_all();
}

asio::awaitable<void> Server::Impl::session(std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer;
  bool taken_over = false;
  while (!c->stop) {
    beast_http::request_parser<beast_http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(boost::none);
    c->idle = true;
    auto [ec, n] = co_await beast_http::async_read_header(c->stream, buffer, parser, use_tuple);
    c->idle = false;
    if (ec) {
      // A malformed head gets a bare answer from the protocol layer, outside every layer.
      if (ec == beast_http::error::header_limit) {
        co_await asio::async_write(
            c->stream,
            asio::buffer(std::string_view("HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                          "content-length: 0\r\nconnection: close\r\n\r\n")),
            use_tuple);
      } else if (ec.category() ==
                     beast_http::make_error_code(beast_http::error::end_of_stream).category() &&
                 ec != beast_http::error::end_of_stream &&
                 ec != beast_http::error::partial_message) {
        co_await asio::async_write(
            c->stream,
            asio::buffer(std::string_view("HTTP/1.1 400 Bad Request\r\n"
                                          "content-length: 0\r\nconnection: close\r\n\r\n")),
            use_tuple);
      }
      break;
    }
    bool keep = co_await serve_one(*c, buffer, parser, c, taken_over);
    if (taken_over) co_return;
    if (!keep) break;
  }
  boost::system::error_code ignored;
  c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  c->stream.socket().close(ignored);
  forget(c);
}

asio::awaitable<bool> Server::Impl::serve_one(
    Connection& c, beast::flat_buffer& buffer,
    beast_http::request_parser<beast_http::string_body>& parser, std::shared_ptr<Connection>& self,
    bool& taken_over) {
  const auto start = std::chrono::steady_clock::now();
  const auto& head = parser.get();

  Request req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  {
    std::string_view t = req.target;
    // absolute-form ("http://host/path") names the same resource as its path
    if (auto scheme = t.find("://"); scheme != std::string_view::npos && t.front() != '/') {
      auto slash = t.find('/', scheme + 3);
      t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    auto q = t.find('?');
    req.path = std::string(t.substr(0, q));
    if (q != std::string_view::npos) req.query = std::string(t.substr(q + 1));
  }
  req.version = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : head) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  bool keep_alive = parser.keep_alive();

  if (!parser.is_done()) {
    auto length = parser.content_length();
    if (length && *length > kBodyLimit) {
      req.body_too_large = true;
      keep_alive = false;
    } else {
      if (auto expect = req.header("expect"); expect && text::iequals(*expect, "100-continue")) {
        co_await asio::async_write(
            c.stream, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), use_tuple);
      }
      parser.body_limit(kBodyLimit);
      auto [ec, n] = co_await beast_http::async_read(c.stream, buffer, parser, use_tuple);
      if (ec == beast_http::error::body_limit) {
        req.body_too_large = true;
        keep_alive = false;
      } else if (ec) {
        req.body_error = ec.message();
        keep_alive = false;
      } else {
        req.body = std::move(parser.get().body());
      }
    }
  } else {
    req.body = std::move(parser.get().body());
  }

  if (req.method == "OPTIONS") {
    Response r = cors::preflight();
    co_return co_await write(c, r, nullptr, true, keep_alive) && keep_alive && !c.stop;
  }

  logging::Span span =
      logging::request_trace::make_request_span(req.method, req.target, req.version);
  {
    auto entered = span.enter();
    logging::request_trace::on_request();
  }

  const bool is_head = req.method == "HEAD";
  Router::Match match = router.match(req.method, req.path);
  Response response;
  static_files::Answer answer;
  bool has_file = false;

  switch (match.kind) {
    case Router::Match::Kind::Handler: {
      req.path_params = std::move(match.params);
      const Router::Handler* handler = match.handler;
      response = co_await run_blocking(rt.blocking, [&req, &span, handler]() -> Response {
        auto entered = span.enter();
        try {
          return (*handler)(req);
        } catch (const std::exception& e) {
          KV_ERROR(kServerTarget, "handler failed", {{"error", std::string(e.what())}});
        } catch (...) {
          KV_ERROR(kServerTarget, "handler failed");
        }
        return Response::empty(500);
      });
      break;
    }
    case Router::Match::Kind::MethodNotAllowed:
      response = Response::empty(405);
      response.headers.emplace_back("allow", match.allow);
      break;
    case Router::Match::Kind::Upgrade: {
      req.path_params = std::move(match.params);
      {
        auto entered = span.enter();
        response = match.upgrade->check(req);
      }
      if (response.status == 101) {
        cors::decorate(response);
        {
          auto entered = span.enter();
          logging::request_trace::on_response(101,
                                              std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  std::chrono::steady_clock::now() - start));
        }
        // From here the connection is the route's: a graceful stop no longer waits for it.
        forget(self);
        taken_over = true;
        auto upgrade = match.upgrade;
        auto stream = std::move(c.stream);
        auto request = parser.release();
        asio::co_spawn(
            c.strand,
            [upgrade, stream = std::move(stream), request = std::move(request),
             response = std::move(response)]() mutable -> asio::awaitable<void> {
              try {
                // Called outside the co_await expression: its by-value arguments must not
                // live in it (see run_blocking).
                auto task =
                    upgrade->takeover(std::move(stream), std::move(request), std::move(response));
                co_await std::move(task);
              } catch (const std::exception& e) {
                KV_ERROR(kServerTarget, "upgraded connection failed",
                         {{"error", std::string(e.what())}});
              }
            },
            asio::detached);
        co_return false;
      }
      break;
    }
    case Router::Match::Kind::NotFound: {
      const auto& tree = static_files::pick(req.path, css, js, html);
      answer = co_await run_blocking(rt.blocking, [&req, &span, &tree, is_head]() {
        auto entered = span.enter();
        auto a = static_files::serve(tree, req);
        // A file of one piece is read at once: one trip to the pool instead of two.
        if (a.file && !is_head && a.length <= static_files::kChunkSize) {
          try {
            std::string body = a.file->read(a.offset, static_cast<std::size_t>(a.length));
            if (body.size() == a.length) {
              a.response.body = std::move(body);
              a.file.reset();
            }
          } catch (const std::exception&) {
            // Left to the streaming path, which reports the failure.
          }
        }
        return a;
      });
      response = std::move(answer.response);
      has_file = answer.file != nullptr;
      break;
    }
  }

  cors::decorate(response);
  {
    auto entered = span.enter();
    logging::request_trace::on_response(static_cast<std::uint16_t>(response.status),
                                        std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now() - start));
  }
  bool ok = co_await write(c, response, has_file ? &answer : nullptr, !is_head, keep_alive);
  if (ok && req.body_too_large) {
    // The client is likely still sending the body we refused; closing now would reset the
    // connection and could destroy the answer before it is read. Take in and drop what comes
    // for a short while, then close.
    boost::system::error_code ignored;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    c.stream.expires_after(std::chrono::seconds(5));
    std::vector<char> scratch(static_files::kChunkSize);
    std::size_t dropped = 0;
    while (dropped < 64 * kBodyLimit) {
      auto [ec, n] = co_await c.stream.async_read_some(asio::buffer(scratch), use_tuple);
      if (ec) break;
      dropped += n;
    }
    c.stream.expires_never();
  }
  co_return ok&& keep_alive && !c.stop;
}

asio::awaitable<bool> Server::Impl::write(Connection& c, const Response& r,
                                          const static_files::Answer* file, bool send_body,
                                          bool keep_alive) {
  std::uint64_t length = file != nullptr ? file->length : r.body.size();
  std::string head = serialize_head(r, length, keep_alive);
  if (file == nullptr) {
    if (send_body) head += r.body;
    auto [ec, n] = co_await asio::async_write(c.stream, asio::buffer(head), use_tuple);
    co_return !ec;
  }
  auto [ec, n] = co_await asio::async_write(c.stream, asio::buffer(head), use_tuple);
  if (ec) co_return false;
  if (!send_body) co_return true;
  std::uint64_t offset = file->offset;
  std::uint64_t left = file->length;
  while (left > 0) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, static_files::kChunkSize));
    std::string chunk;
    try {
      auto reader = [f = file->file, offset, want]() { return f->read(offset, want); };
      chunk = co_await run_blocking(rt.blocking, reader);
    } catch (const std::exception& e) {
      KV_ERROR(static_files::kTarget, "Failed to read file", {{"error", std::string(e.what())}});
      co_return false;
    }
    // A file that shrank under us cannot honour the announced length: end the connection.
    if (chunk.size() != want) co_return false;
    auto [wec, wn] = co_await asio::async_write(c.stream, asio::buffer(chunk), use_tuple);
    if (wec) co_return false;
    offset += want;
    left -= want;
  }
  co_return true;
}

Server::Server(Runtime& runtime, Router router, std::filesystem::path static_root,
               const std::string& host, std::uint16_t port)
    : impl_(std::make_shared<Impl>(runtime, std::move(router), static_root)) {
  impl_->bind(host, port);
}

Server::~Server() {
  boost::system::error_code ignored;
  impl_->signals.reset();
  impl_->acceptor.close(ignored);
}

std::uint16_t Server::local_port() const {
  boost::system::error_code ec;
  auto e = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : e.port();
}

void Server::stop() {
  auto impl = impl_;
  asio::post(impl->accept_strand, [impl] { impl->begin_stop(); });
}

std::optional<std::string> Server::serve() {
  auto impl = impl_;
  {
    std::lock_guard lock(impl->mutex);
    impl->accepting = true;
  }
  // SIGINT is listened to from here on, once: after the first one the default action is
  // back, so a second one ends the process at once.
  impl->signals = std::make_unique<asio::signal_set>(impl->accept_strand);
  boost::system::error_code ec;
  impl->signals->add(SIGINT, ec);
  if (ec) {
    std::fprintf(stderr, "Impossible d'installer le handler Ctrl+C: %s\n", ec.message().c_str());
    std::fflush(stderr);
    stop();
  } else {
    impl->signals->async_wait([impl](const boost::system::error_code& wait_ec, int) {
      if (wait_ec) return;
      KV_INFO("korvane", "Signal d'arrêt reçu, fermeture en cours...");
      boost::system::error_code ignored;
      impl->signals->clear(ignored);
      impl->begin_stop();
    });
  }
  asio::co_spawn(impl->accept_strand, impl->accept_loop(), [impl](std::exception_ptr e) {
    if (!e) return;
    std::string text = "unknown error";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text = ex.what();
    } catch (...) {
    }
    {
      std::lock_guard lock(impl->mutex);
      impl->error = text;
      impl->accepting = false;
    }
    impl->begin_stop();
  });

  std::unique_lock lock(impl->mutex);
  impl->done.wait(lock,
                  [&] { return impl->stopping && !impl->accepting && impl->connections.empty(); });
  return impl->error;
}

}  // namespace http
