#pragma once

// Sending the part of a static file that an answer announced, after its head. For the
// sources of http/ (Asio).

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/blocking_pool.hpp"
#include "http/static_files.hpp"

namespace http {

// Sends `answer.length` bytes of `answer.file` from `answer.offset`, read on the blocking
// pool in pieces of static_files::kChunkSize, each write under `write_deadline`. False when
// the connection must end: the client failed or stalled, the file could not be read (ERROR
// "Failed to read file") or shrank below the announced length.
boost::asio::awaitable<bool> stream_file(boost::beast::tcp_stream& stream, BlockingPool& pool,
                                         const static_files::Answer& answer,
                                         std::chrono::milliseconds write_deadline);

}  // namespace http
