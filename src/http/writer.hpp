#pragma once

// Writing answers to a client. Every write has a deadline, renewed as bytes go out: a client
// that keeps reading is served to the end however slowly it reads, one that takes nothing for
// that long loses its connection (the stream closes it). For the sources of http/ (Asio).

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/answer_head.hpp"
#include "http/response.hpp"

namespace http {

// Writes the head of `r` as AnswerHead lists it, content-length `content_length`. With
// `send_body`, r's body follows it (and may be moved out of `r`). False when the connection
// failed or a write stalled.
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
