#pragma once

// Writing answers to a client with Beast's serializer. Every write has a deadline, renewed
// as bytes go out: a client that keeps reading is served to the end however slowly it
// reads, one that takes nothing for that long loses its connection (the stream closes it).
// For the sources of http/ (Asio).

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/response.hpp"

namespace http {

// What the answer says about the connection.
struct Framing {
  bool keep_alive = true;  // false: "connection: close"
  // The request was HTTP/1.0, whose connections close unless the answer says
  // "connection: keep-alive".
  bool http10 = false;
};

// Writes the head of `r`: the status line, its fields in their order (framing fields of its
// own dropped, line breaks removed), then "content-length" (`content_length`, unless the
// status has no body) and the connection field. With `send_body`, r's body follows it (and
// may be moved out of `r`). False when the connection failed or a write stalled.
boost::asio::awaitable<bool> write_answer(boost::beast::tcp_stream& stream, Response& r,
                                          std::uint64_t content_length, bool send_body,
                                          Framing framing, std::chrono::milliseconds deadline);

// Writes `bytes` whole; false as above.
boost::asio::awaitable<bool> write_bytes(boost::beast::tcp_stream& stream,
                                         boost::asio::const_buffer bytes,
                                         std::chrono::milliseconds deadline);

// "HTTP/1.1 100 Continue" and its empty line.
boost::asio::awaitable<bool> write_continue(boost::beast::tcp_stream& stream,
                                            std::chrono::milliseconds deadline);

// A bare refusal from the protocol layer (a malformed head), outside every other layer:
// `status`, "content-length: 0" and "connection: close".
boost::asio::awaitable<void> write_bare_refusal(boost::beast::tcp_stream& stream, unsigned status,
                                                std::chrono::milliseconds deadline);

}  // namespace http
