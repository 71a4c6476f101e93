/*
 * Implements the test HTTP client: the socket connects blocking, then every read and write runs
 * asynchronously under run_bounded. send_raw records the first line sent so later waits and errors
 * can name the request; read_response parses one answer with Beast from a buffer kept across
 * calls, whose leftover bytes read_some returns first. A wait that runs out marks the client
 * broken, and every later call throws at once.
 */
#include "support/http_client.hpp"

#include <poll.h>

#include <utility>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "support/bounded_io.hpp"

namespace test_support {

namespace {
namespace asio = boost::asio;
namespace beast_http = boost::beast::http;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto n = lower(name);
  for (const auto& [k, v] : headers) {
    // read_response stores names lowered, so only the looked-up name needs lowering; among
    // duplicates the first wins.
    if (k == n) return v;
  }
  return std::nullopt;
}

const nlohmann::json& HttpResponse::json() const {
  if (!parsed_json) {
    // With exceptions off, bad input gives a discarded value instead of a throw; it becomes null
    // and is cached, so an invalid body is parsed only once.
    auto v = nlohmann::json::parse(body, nullptr, false);
    parsed_json = v.is_discarded() ? nlohmann::json() : std::move(v);
  }
  return *parsed_json;
}

nlohmann::json& HttpResponse::json() {
  // The const overload fills the cache; this one hands out the same cached value as mutable, so
  // edits made through it persist.
  std::as_const(*this).json();
  return *parsed_json;
}

struct HttpClient::Impl {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  boost::beast::flat_buffer buffer;
  // The first line of the last bytes sent, and how many bytes read_some gave since.
  std::string sent_line = "(nothing sent yet)";
  std::size_t read_since = 0;
  // Why the connection is of no further use: a wait on it ran out.
  std::string broken;

  void usable() const {
    if (!broken.empty()) throw WaitExpired("a wait on this connection ran out before: " + broken);
  }
  // run_bounded, remembering a wait that ran out.
  template <class Start, class Had>
  std::size_t bounded(Start start, const std::string& awaited, Had had,
                      boost::system::error_code& ec) {
    try {
      return run_bounded(io, socket, std::move(start), awaited, std::move(had), ec);
    } catch (const WaitExpired& e) {
      // Only WaitExpired marks the client broken; an operation error comes back through ec and
      // leaves the client usable.
      broken = e.what();
      throw;
    }
  }
};

HttpClient::HttpClient(std::uint16_t port, std::string host) : impl_(std::make_unique<Impl>()) {
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), port);
  impl_->socket.connect(endpoint);
}

HttpClient::~HttpClient() = default;

void HttpClient::send_raw(std::string_view bytes) {
  impl_->usable();
  impl_->sent_line = std::string(bytes.substr(0, bytes.find("\r\n")));
  impl_->read_since = 0;
  boost::system::error_code ec;
  impl_->bounded(
      [&](auto handler) {
        asio::async_write(impl_->socket, asio::buffer(bytes.data(), bytes.size()),
                          std::move(handler));
      },
      "the server to take the " + std::to_string(bytes.size()) + " byte(s) of \"" +
          impl_->sent_line + "\"",
      [] { return std::string("only part of them taken"); }, ec);
  if (ec) throw boost::system::system_error(ec, "sending \"" + impl_->sent_line + "\"");
}

HttpResponse HttpClient::read_response(bool head) {
  impl_->usable();
  beast_http::response_parser<beast_http::string_body> parser;
  // Removes Beast's default body limit, so large bodies are read in full.
  parser.body_limit(boost::none);
  // For HEAD the parser treats the head as the whole message, since the content-length then
  // describes no body bytes.
  parser.skip(head);
  // Reports progress at the moment the wait ran out: the buffered bytes while the head is
  // incomplete, otherwise the status, the reason and the body bytes so far.
  auto had = [&] {
    if (!parser.is_header_done()) {
      const auto data = impl_->buffer.data();
      if (data.size() == 0) return std::string("not a byte of it");
      return "part of its head: " + shown({static_cast<const char*>(data.data()), data.size()});
    }
    const auto& m = parser.get();
    return fmt::format("the head of \"HTTP/1.1 {} {}\" and {} byte(s) of its body", m.result_int(),
                       std::string(m.reason()), m.body().size());
  };
  boost::system::error_code ec;
  impl_->bounded(
      [&](auto handler) {
        beast_http::async_read(impl_->socket, impl_->buffer, parser, std::move(handler));
      },
      "the answer to \"" + impl_->sent_line + "\"", had, ec);
  if (ec) {
    throw boost::system::system_error(ec, "reading the answer to \"" + impl_->sent_line + "\"");
  }
  auto& msg = parser.get();
  HttpResponse r;
  r.status = msg.result_int();
  for (const auto& f : msg) r.headers.emplace_back(lower(f.name_string()), std::string(f.value()));
  r.body = std::move(msg.body());
  return r;
}

HttpResponse HttpClient::request(std::string_view method, std::string_view target,
                                 const Headers& headers, std::string_view body) {
  std::string req;
  req += method;
  req += ' ';
  req += target;
  req += " HTTP/1.1\r\nhost: 127.0.0.1\r\n";
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    req += k + ": " + v + "\r\n";
    // A content-length given by the caller, in any letter case, stops the automatic one, so tests
    // can send a false length; body "{}" with none given adds content-length: 2.
    has_length = has_length || lower(k) == "content-length";
  }
  if (!body.empty() && !has_length)
    req += "content-length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  send_raw(req);
  return read_response(method == "HEAD");
}

std::string HttpClient::read_some(std::size_t max) {
  impl_->usable();
  std::string out;
  // Bytes that the last async_read left in the buffer come first, without a wait, so none are lost
  // between read_response and read_some.
  if (impl_->buffer.size() > 0) {
    auto n = std::min(max, impl_->buffer.size());
    auto data = impl_->buffer.data();
    out.assign(static_cast<const char*>(data.data()), n);
    impl_->buffer.consume(n);
    impl_->read_since += n;
    return out;
  }
  out.resize(max);
  boost::system::error_code ec;
  const auto n = impl_->bounded(
      [&](auto handler) { impl_->socket.async_read_some(asio::buffer(out), std::move(handler)); },
      "more bytes after \"" + impl_->sent_line + "\"",
      [&] { return std::to_string(impl_->read_since) + " byte(s) read since"; }, ec);
  // An error, end of stream included, gives an empty string rather than a throw.
  out.resize(ec ? 0 : n);
  impl_->read_since += out.size();
  return out;
}

bool HttpClient::closed_by_peer(std::chrono::milliseconds timeout) {
  impl_->usable();
  pollfd p{impl_->socket.native_handle(), POLLIN, 0};
  // Timeout (0) and poll error (-1) both count as not closed; readable data also wakes poll, and
  // the one-byte read below tells it apart.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char c;
  boost::system::error_code ec;
  // A byte read here is consumed and lost to later reads; an error, end of stream or reset
  // included, or 0 bytes means the peer closed.
  auto n = impl_->socket.read_some(asio::buffer(&c, 1), ec);
  return ec || n == 0;
}

HttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                          const Headers& headers, std::string_view body) {
  HttpClient client(port);
  return client.request(method, target, headers, body);
}

std::string answer_head(std::uint16_t port, std::string_view request) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(request.data(), request.size()));
  const std::string line(request.substr(0, request.find("\r\n")));
  std::string received;
  const auto n = run_bounded(
      io, socket,
      [&](auto handler) {
        asio::async_read_until(socket, asio::dynamic_buffer(received), "\r\n\r\n",
                               std::move(handler));
      },
      "the head of the answer to \"" + line + "\"", [&] { return shown(received); });
  // async_read_until may read past the delimiter; n counts only up to and including the blank
  // line, so any body bytes are cut off.
  return received.substr(0, n);
}

}  // namespace test_support
