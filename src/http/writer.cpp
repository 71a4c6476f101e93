#include "http/writer.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "text/ascii.hpp"

namespace http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Whether Beast's serializer would write `head` exactly as listed, so that it can be put
// together by hand: a known reason phrase (Beast has its own text for the others; every known
// one goes with a three-digit status) and no name given twice (Beast groups repeated names
// together).
bool as_listed(const AnswerHead& head) {
  if (head.reason().empty()) return false;
  const auto fields = head.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (text::iequals(fields[j].name, fields[i].name)) return false;
    }
  }
  return true;
}

// The bytes of `head`, when as_listed() holds: status line, fields, empty line.
void put_head(std::string& out, const AnswerHead& head) {
  const unsigned status = head.status();
  out += "HTTP/1.1 ";
  out += static_cast<char>('0' + status / 100);
  out += static_cast<char>('0' + status / 10 % 10);
  out += static_cast<char>('0' + status % 10);
  out += ' ';
  out += head.reason();
  out += "\r\n";
  for (const auto& field : head.fields()) {
    out += field.name;
    out += ": ";
    out += field.value;
    out += "\r\n";
  }
  out += "\r\n";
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

// `head` put in a Beast message. The reason phrase is the one the request trace logs, so that
// the wire and the log line agree.
template <class Body>
void fill(beast_http::response<Body>& m, const AnswerHead& head) {
  m.version(11);
  m.result(head.status());
  m.reason(head.reason());
  for (const auto& field : head.fields()) m.insert(field.name, field.value);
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
  const AnswerHead head(r, content_length, framing);
  // Most answers: one buffer for the head, and a single write with the body.
  if (as_listed(head)) {
    std::string bytes;
    bytes.reserve(256);
    put_head(bytes, head);
    const std::string_view body = send_body ? std::string_view(r.body) : std::string_view();
    co_return co_await write_head_and_body(stream, bytes, body, deadline);
  }
  if (send_body && !r.body.empty()) {
    beast_http::response<beast_http::string_body> m;
    fill(m, head);
    m.body() = std::move(r.body);
    co_return co_await write_message(stream, m, deadline);
  }
  beast_http::response<beast_http::empty_body> m;
  fill(m, head);
  co_return co_await write_message(stream, m, deadline);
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
  Response r = Response::empty(100);
  co_return co_await write_answer(stream, r, 0, false, Framing{}, deadline);
}

asio::awaitable<void> write_bare_refusal(beast::tcp_stream& stream, unsigned status,
                                         std::chrono::milliseconds deadline) {
  Response r = Response::empty(status);
  co_await write_answer(stream, r, 0, false, Framing{.keep_alive = false}, deadline);
}

}  // namespace http
