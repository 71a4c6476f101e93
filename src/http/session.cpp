// One connection's requests, one after the other: each is read, routed, handled (handlers
// that may wait, and the reading of long files, on the blocking pool) and answered before the
// next is read.
// Every read and write has a deadline (http/deadlines.hpp): when one passes, the stream closes
// the socket and the connection ends without a word, whatever the graceful stop is waiting for.

#include <cassert>
#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/cors.hpp"
#include "http/file_stream.hpp"
#include "http/run_blocking.hpp"
#include "http/server_impl.hpp"
#include "http/upgrade.hpp"
#include "http/writer.hpp"
#include "logging/logging.hpp"
#include "logging/request_trace.hpp"
#include "text/ascii.hpp"

namespace http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
using tcp = asio::ip::tcp;
using RequestParser = beast_http::request_parser<beast_http::string_body>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// How one request left its connection.
enum class After { KeepGoing, Close, TakenOver };

// What a connection kept for its next request may hold in its read buffer; a large head or a
// pipelined burst grows it past this, and it is shrunk back after the request.
constexpr std::size_t kKeptBuffer = 16 * 1024;
// Bytes asked for by the first read of a kept-alive connection's next request.
constexpr std::size_t kFirstRead = 4096;

std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start);
}

// The request as handlers see it, from the parsed head (the body comes later).
Request from_head(const RequestParser::value_type& head, bool http10) {
  Request req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  std::string_view t = req.target;
  // absolute-form ("http://host/path") names the same resource as its path
  if (auto scheme = t.find("://"); scheme != std::string_view::npos && t.front() != '/') {
    auto slash = t.find('/', scheme + 3);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  auto q = t.find('?');
  req.path = std::string(t.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(t.substr(q + 1));
  req.version = http10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : head) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return req;
}

// Reads the next request's head. A new connection's head has one deadline from the accept;
// a kept-alive connection may first wait longer for the next request to begin, then the
// whole head, however it is split, has the same one deadline from its first byte.
asio::awaitable<beast::error_code> read_head(Connection& c, const Deadlines& deadlines,
                                             beast::flat_buffer& buffer, RequestParser& parser,
                                             bool fresh) {
  if (!fresh && buffer.size() == 0) {
    c.stream.expires_after(deadlines.idle);
    auto [ec, n] = co_await c.stream.async_read_some(buffer.prepare(kFirstRead), use_tuple);
    if (ec) co_return ec;
    buffer.commit(n);
  }
  c.stream.expires_after(deadlines.head);
  auto [ec, n] = co_await beast_http::async_read_header(c.stream, buffer, parser, use_tuple);
  (void)n;
  co_return ec;
}

// Reads the body the head announced into `req`, unless it is over the limit. Each read has
// its own deadline: a body must keep coming, however long it is in all. False when the
// client stalled: nothing is answered then, the connection just ends.
asio::awaitable<bool> read_body(Connection& c, const Deadlines& deadlines,
                                beast::flat_buffer& buffer, RequestParser& parser, Request& req,
                                bool http10, bool& keep_alive) {
  if (parser.is_done()) {
    req.body = std::move(parser.get().body());
    co_return true;
  }
  const auto length = parser.content_length();
  if (length && *length > kBodyLimit) {
    req.body_too_large = true;
    keep_alive = false;
    co_return true;
  }
  // An HTTP/1.0 client cannot take an interim answer: its expectation is ignored.
  if (auto expect = req.header("expect");
      expect && text::iequals(*expect, "100-continue") && !http10) {
    co_await write_continue(c.stream, deadlines.write);
  }
  parser.body_limit(kBodyLimit);
  beast::error_code ec;
  while (!ec && !parser.is_done()) {
    c.stream.expires_after(deadlines.body_read);
    auto [read_ec, n] = co_await beast_http::async_read_some(c.stream, buffer, parser, use_tuple);
    (void)n;
    ec = read_ec;
  }
  if (ec == beast::error::timeout) co_return false;
  if (ec == beast_http::error::body_limit) {
    req.body_too_large = true;
    keep_alive = false;
  } else if (ec) {
    req.body_error = ec.message();
    keep_alive = false;
  } else {
    req.body = std::move(parser.get().body());
  }
  co_return true;
}

// After answering a body we refused, the client is likely still sending it; closing now
// would reset the connection and could destroy the answer before it is read. Take in and
// drop what comes for a short while.
asio::awaitable<void> drain_refused_body(Connection& c) {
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

// Hands the connection to the route that takes it over (the 101 has not been written).
void hand_over(Server::Impl& server, const std::shared_ptr<Connection>& self,
               std::shared_ptr<const UpgradeHandler> upgrade, RequestParser& parser,
               Response response) {
  // From here the connection is the route's: a graceful stop no longer waits for it.
  server.forget(self);
  asio::co_spawn(
      self->executor,
      [upgrade = std::move(upgrade), stream = std::move(self->stream), request = parser.release(),
       response = std::move(response),
       deadlines = server.deadlines]() mutable -> asio::awaitable<void> {
        try {
          // Called outside the co_await expression: its by-value arguments must not live in
          // it (see run_blocking).
          auto task = upgrade->takeover(std::move(stream), std::move(request), std::move(response),
                                        deadlines);
          co_await std::move(task);
        } catch (const std::exception& e) {
          KV_ERROR(kServerTarget, "upgraded connection failed", {{"error", std::string(e.what())}});
        }
      },
      asio::detached);
}

asio::awaitable<After> serve_one(Server::Impl& server, const std::shared_ptr<Connection>& self,
                                 beast::flat_buffer& buffer, RequestParser& parser) {
  Connection& c = *self;
  const Deadlines& deadlines = server.deadlines;
  const auto start = std::chrono::steady_clock::now();
  const bool http10 = parser.get().version() == 10;
  Request req = from_head(parser.get(), http10);
  bool keep_alive = parser.keep_alive();
  if (!co_await read_body(c, deadlines, buffer, parser, req, http10, keep_alive)) {
    co_return After::Close;
  }
  // Decided when the head is framed: an answer framed once the stop has begun closes the
  // connection, and says so, since the client could otherwise send its next request on it.
  auto framing = [&] {
    return Framing{.keep_alive = keep_alive && !server.stopping, .http10 = http10};
  };
  auto next = [](bool written, Framing said) {
    return written && said.keep_alive ? After::KeepGoing : After::Close;
  };

  if (req.method == "OPTIONS") {
    Response r = cors::preflight();
    const Framing said = framing();
    co_return next(co_await write_answer(c.stream, r, r.body.size(), true, said, deadlines.write),
                   said);
  }

  logging::Span span =
      logging::request_trace::make_request_span(req.method, req.target, req.version);
  {
    auto entered = span.enter();
    logging::request_trace::on_request();
  }

  const bool is_head = req.method == "HEAD";
  Router::Match match = server.router.match(req.method, req.path);
  Response response;
  static_files::Answer answer;
  bool has_file = false;

  switch (match.kind) {
    case Router::Match::Kind::Handler: {
      req.path_params = std::move(match.params);
      const Router::Handler* handler = match.handler;
      auto run = [&req, &span, handler]() -> Response {
        auto entered = span.enter();
        try {
          return (*handler)(req);
        } catch (const std::exception& e) {
          KV_ERROR(kServerTarget, "handler failed", {{"error", std::string(e.what())}});
        } catch (...) {
          KV_ERROR(kServerTarget, "handler failed");
        }
        return Response::empty(500);
      };
      if (match.runs == Router::Runs::Inline) {
        response = run();
      } else {
        // GET and HEAD change nothing: they never queue behind changes.
        const auto lane =
            req.method == "GET" || is_head ? BlockingPool::Lane::Read : BlockingPool::Lane::Change;
        response = co_await run_blocking(server.rt.blocking, run, lane);
      }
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
          logging::request_trace::on_response(101, since(start));
        }
        hand_over(server, self, match.upgrade, parser, std::move(response));
        co_return After::TakenOver;
      }
      break;
    }
    case Router::Match::Kind::NotFound: {
      // Opening a file and reading one of a single piece are quick enough to stay on this
      // thread; a longer file is read on the blocking pool as it is sent.
      const auto& tree = static_files::pick(req.path, server.css, server.js, server.html);
      {
        auto entered = span.enter();
        answer = static_files::serve(tree, req);
      }
      if (answer.file && !is_head && answer.length <= static_files::kChunkSize) {
        try {
          std::string body =
              answer.file->read(answer.offset, static_cast<std::size_t>(answer.length));
          if (body.size() == answer.length) {
            answer.response.body = std::move(body);
            answer.file.reset();
          }
        } catch (const std::exception&) {
          // Left to the streaming path, which reports the failure.
        }
      }
      response = std::move(answer.response);
      has_file = answer.file != nullptr;
      break;
    }
  }

  cors::decorate(response);
  {
    auto entered = span.enter();
    logging::request_trace::on_response(static_cast<std::uint16_t>(response.status), since(start));
  }
  const std::uint64_t length = has_file ? answer.length : response.body.size();
  const Framing said = framing();
  bool ok = co_await write_answer(c.stream, response, length, !is_head && !has_file, said,
                                  deadlines.write);
  if (ok && has_file && !is_head) {
    ok = co_await stream_file(c.stream, server.rt.blocking, answer, deadlines.write);
  }
  if (ok && req.body_too_large) co_await drain_refused_body(c);
  co_return next(ok, said);
}

}  // namespace

asio::awaitable<void> serve_connection(Server::Impl& server, std::shared_ptr<Connection> c) {
  const Deadlines& deadlines = server.deadlines;
  beast::flat_buffer buffer;
  bool fresh = true;
  // Also checked here for a stop that began after the last answer was framed (that answer
  // still said keep-alive).
  while (!server.stopping) {
    // `idle` belongs to the connection's thread (begin_stop posts there).
    assert(c->executor.running_in_this_thread());
    RequestParser parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(boost::none);
    c->idle = true;
    const beast::error_code ec = co_await read_head(*c, deadlines, buffer, parser, fresh);
    c->idle = false;
    fresh = false;
    if (ec) {
      // A malformed head gets a bare answer from the protocol layer, outside every layer. A
      // head that did not come in time gets nothing: its socket is already closed.
      if (ec == beast_http::error::header_limit) {
        co_await write_bare_refusal(c->stream, 431, deadlines.write);
      } else if (ec.category() ==
                     beast_http::make_error_code(beast_http::error::end_of_stream).category() &&
                 ec != beast_http::error::end_of_stream &&
                 ec != beast_http::error::partial_message) {
        co_await write_bare_refusal(c->stream, 400, deadlines.write);
      }
      break;
    }
    const After after = co_await serve_one(server, c, buffer, parser);
    if (after == After::TakenOver) co_return;
    if (after == After::Close) break;
    if (buffer.capacity() > kKeptBuffer) buffer.shrink_to_fit();
  }
  boost::system::error_code ignored;
  c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  c->stream.socket().close(ignored);
  server.forget(c);
}

}  // namespace http
