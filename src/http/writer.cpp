#include "http/writer.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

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

// Framing fields of the answer's own, replaced by the writer's.
bool skipped(std::string_view name) {
  return text::iequals(name, "content-length") || text::iequals(name, "connection") ||
         text::iequals(name, "transfer-encoding");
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
    if (skipped(name)) continue;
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

// A field Beast would store as it is: no line break to remove, no blank at either end to trim,
// within its size limit.
bool plain(std::string_view text) {
  if (text.size() > 60'000) return false;
  if (!text.empty() &&
      (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t')) {
    return false;
  }
  return text.find_first_of("\r\n") == std::string_view::npos;
}

// The head of `r` exactly as Beast's serializer writes it (status line, fields in order,
// "content-length", the connection field, empty line), put together by hand when nothing in it
// needs Beast's care: a known reason phrase, plain fields, no name given twice (Beast groups
// repeated names together). False otherwise, `out` then unspecified.
bool plain_head(std::string& out, const Response& r, std::uint64_t content_length,
                Framing framing) {
  const std::string_view reason = logging::request_trace::reason_phrase(r.status);
  if (reason.empty() || r.status < 100 || r.status > 999) return false;
  out.clear();
  out += "HTTP/1.1 ";
  out += static_cast<char>('0' + r.status / 100);
  out += static_cast<char>('0' + r.status / 10 % 10);
  out += static_cast<char>('0' + r.status % 10);
  out += ' ';
  out += reason;
  out += "\r\n";
  for (std::size_t i = 0; i < r.headers.size(); ++i) {
    const auto& [name, value] = r.headers[i];
    if (skipped(name)) continue;
    if (!plain(name) || !plain(value)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (text::iequals(r.headers[j].first, name)) return false;
    }
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  const bool bodyless = r.status < 200 || r.status == 204 || r.status == 304;
  if (!bodyless) {
    char digits[24];
    const auto end = fmt::format_to(digits, "{}", content_length);
    out += "content-length: ";
    out.append(digits, end);
    out += "\r\n";
  }
  if (!framing.keep_alive) {
    out += "connection: close\r\n";
  } else if (framing.http10) {
    out += "connection: keep-alive\r\n";
  }
  out += "\r\n";
  return true;
}

// Writes `head` then `body` whole, each write that moves bytes renewing the deadline.
asio::awaitable<bool> write_head_and_body(beast::tcp_stream& stream, std::string_view head,
                                          std::string_view body,
                                          std::chrono::milliseconds deadline) {
  std::array<asio::const_buffer, 2> left{asio::buffer(head), asio::buffer(body)};
  while (left[0].size() + left[1].size() > 0) {
    stream.expires_after(deadline);
    auto [ec, n] = co_await stream.async_write_some(left, use_tuple);
    if (ec) co_return false;
    const std::size_t from_head = std::min(n, left[0].size());
    left[0] += from_head;
    left[1] += n - from_head;
  }
  co_return true;
}

}  // namespace

asio::awaitable<bool> write_answer(beast::tcp_stream& stream, Response& r,
                                   std::uint64_t content_length, bool send_body, Framing framing,
                                   std::chrono::milliseconds deadline) {
  // Most answers: one buffer for the head, and a single write with the body.
  std::string head;
  head.reserve(256);
  if (plain_head(head, r, content_length, framing)) {
    const std::string_view body = send_body ? std::string_view(r.body) : std::string_view();
    co_return co_await write_head_and_body(stream, head, body, deadline);
  }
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
