#pragma once

// The hand-over of a connection to a route that takes it over (the WebSocket at /ws).
// Only http/ and ws/ sources include this header: it pulls in Asio and Beast.

#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/deadlines.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace http {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// How the server serves a GET on an upgrade route. `check` runs on the connection's coroutine
// with the parsed request and answers either a refusal (any status but 101), which the server
// sends like any other answer, keeping the connection, or 101 with the headers of the switch.
// On 101 the server adds its CORS headers to that answer, logs the response line, stops
// counting the connection as its own (a graceful stop does not wait for it) and spawns
// `takeover` with the stream, the request, that answer and the server's deadlines, on the
// stream's own executor: a worker's I/O context, which runs on that worker's thread alone, so
// whatever the takeover starts on the stream (reads, writes, Beast's timers) runs one at a
// time with the takeover itself. The server has NOT written the 101: the takeover writes it
// (e.g. with Beast's websocket accept, whose decorator sets exactly the answer's headers) and
// then owns the connection until it returns, its deadlines included.
struct UpgradeHandler {
  std::function<Response(const Request&)> check;
  std::function<boost::asio::awaitable<void>(boost::beast::tcp_stream, UpgradeRequest, Response,
                                             Deadlines)>
      takeover;
};

}  // namespace http
