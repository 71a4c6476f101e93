#include "http/writer.hpp"

#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "logging/request_trace.hpp"
#include "text/ascii.hpp"

namespace http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string without_line_breaks(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// The status line and fields of every answer. The reason phrase is the one the request
// trace logs, so that the wire and the log line agree.
template <class Body>
void frame(beast_http::response<Body>& m, unsigned status) {
  m.version(11);
  m.result(status);
  m.reason(logging::request_trace::reason_phrase(status));
}

// One serializer step per write, so that each write that moves bytes renews the deadline.
template <class Body>
asio::awaitable<bool> write_message(beast::tcp_stream& stream, beast_http::response<Body>& m,
                                    std::chrono::milliseconds deadline) {
  beast_http::response_serializer<Body> serializer{m};
  while (!serializer.is_done()) {
    stream.expires_after(deadline);
    auto [ec, n] = co_await beast_http::async_write_some(stream, serializer, use_tuple);
    (void)n;
    if (ec) co_return false;
  }
  co_return true;
}

template <class Body>
asio::awaitable<bool> write_framed(beast::tcp_stream& stream, beast_http::response<Body>& m,
                                   const Response& r, std::uint64_t content_length, Framing framing,
                                   std::chrono::milliseconds deadline) {
  frame(m, r.status);
  for (const auto& [name, value] : r.headers) {
    if (text::iequals(name, "content-length") || text::iequals(name, "connection") ||
        text::iequals(name, "transfer-encoding")) {
      continue;
    }
    m.insert(without_line_breaks(name), without_line_breaks(value));
  }
  const bool bodyless = r.status < 200 || r.status == 204 || r.status == 304;
  if (!bodyless) m.insert("content-length", std::to_string(content_length));
  if (!framing.keep_alive) {
    m.insert("connection", "close");
  } else if (framing.http10) {
    m.insert("connection", "keep-alive");
  }
  co_return co_await write_message(stream, m, deadline);
}

}  // namespace

asio::awaitable<bool> write_answer(beast::tcp_stream& stream, Response& r,
                                   std::uint64_t content_length, bool send_body, Framing framing,
                                   std::chrono::milliseconds deadline) {
  if (send_body && !r.body.empty()) {
    beast_http::response<beast_http::string_body> m;
    m.body() = std::move(r.body);
    co_return co_await write_framed(stream, m, r, content_length, framing, deadline);
  }
  beast_http::response<beast_http::empty_body> m;
  co_return co_await write_framed(stream, m, r, content_length, framing, deadline);
}

asio::awaitable<bool> write_bytes(beast::tcp_stream& stream, asio::const_buffer bytes,
                                  std::chrono::milliseconds deadline) {
  while (bytes.size() > 0) {
    stream.expires_after(deadline);
    auto [ec, n] = co_await stream.async_write_some(bytes, use_tuple);
    if (ec) co_return false;
    bytes += n;
  }
  co_return true;
}

asio::awaitable<bool> write_continue(beast::tcp_stream& stream,
                                     std::chrono::milliseconds deadline) {
  beast_http::response<beast_http::empty_body> m;
  frame(m, 100);
  co_return co_await write_message(stream, m, deadline);
}

asio::awaitable<void> write_bare_refusal(beast::tcp_stream& stream, unsigned status,
                                         std::chrono::milliseconds deadline) {
  beast_http::response<beast_http::empty_body> m;
  frame(m, status);
  m.insert("content-length", "0");
  m.insert("connection", "close");
  co_await write_message(stream, m, deadline);
}

}  // namespace http
