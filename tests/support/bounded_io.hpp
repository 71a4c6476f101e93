#pragma once

// Blocking socket work bounded by kWaitLimit, for the tests' clients: the operation runs
// asynchronously on the client's own io_context under a time limit, as Beast's tests run every
// I/O under a timer. A wait that runs out closes the socket, so the client is of no further use
// (every later call on it fails at once), and throws WaitExpired: the test ends there, saying
// what it awaited and what it had, instead of waiting again on each later call.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "support/wait.hpp"

namespace test_support {

// Runs `io` until `done` holds or `limit` ran out; whether it holds. Until that one operation's
// end, not the context's: other work may stay pending on it.
bool run_until_done(boost::asio::io_context& io, const bool& done, std::chrono::milliseconds limit);

// Runs the operation `start` begins (it is given the completion handler, called with an error
// code and a byte count) until it completes; its byte count, its error in `ec`. When `limit`
// runs out first: closes `socket`, runs the context until the aborted operation's handler ran
// (other work stays pending), and throws WaitExpired with "waited N s for <awaited>; had
// <had()>".
// The completion handler it gives: for operations that end with a byte count and for those
// that end with an error code alone (handshakes, close).
struct BoundedCompletion {
  bool& done;
  boost::system::error_code& ec;
  std::size_t& n;

  void operator()(boost::system::error_code e, std::size_t k) const {
    done = true;
    ec = e;
    n = k;
  }
  void operator()(boost::system::error_code e) const { (*this)(e, 0); }
};

template <class Start, class Had>
std::size_t run_bounded(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket,
                        Start start, const std::string& awaited, Had had,
                        boost::system::error_code& ec,
                        std::chrono::milliseconds limit = kWaitLimit) {
  bool done = false;
  std::size_t n = 0;
  start(BoundedCompletion{done, ec, n});
  if (!run_until_done(io, done, limit)) {
    boost::system::error_code ignored;
    socket.close(ignored);  // the operation ends at once, aborted
    // Its handler refers to this frame: it must have run before the frame goes.
    if (!run_until_done(io, done, kWaitLimit)) {
      abandon("the end of the operation awaiting " + awaited + ", aborted by its socket's close");
    }
    throw WaitExpired("waited " + std::to_string(limit.count() / 1000) + " s for " + awaited +
                      "; had " + had());
  }
  return n;
}

// The same, throwing boost::system::system_error when the operation fails.
template <class Start, class Had>
std::size_t run_bounded(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket,
                        Start start, const std::string& awaited, Had had) {
  boost::system::error_code ec;
  const std::size_t n = run_bounded(io, socket, std::move(start), awaited, std::move(had), ec);
  if (ec) throw boost::system::system_error(ec, awaited);
  return n;
}

// Bytes as a test prints them: at most `max` of them, control characters escaped.
std::string shown(std::string_view bytes, std::size_t max = 300);

}  // namespace test_support
