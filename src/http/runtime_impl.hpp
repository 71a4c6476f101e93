#pragma once

// Inside of http::Runtime, for the sources of http/ only (Asio).

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "http/blocking_pool.hpp"
#include "http/runtime.hpp"

namespace http {

// One I/O context per worker thread: a connection lives on one worker from its accept to its
// end, so its work never waits for another thread to be woken, and a worker's handlers never
// contend with another's for the context's queue. Only the worker's thread runs its context:
// the handlers of a connection run one at a time without a strand.
struct Worker {
  Worker() : io(1), work(io.get_executor()) {}

  boost::asio::io_context io;
  // Keeps the worker running while nothing is pending (a connection waiting for its handler
  // on the blocking pool has no operation in the I/O context).
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread thread;
};

struct Runtime::Impl {
  Impl(std::size_t workers, std::size_t max_blocking) : blocking(max_blocking) {
    for (std::size_t i = 0; i < workers; ++i) this->workers.push_back(std::make_unique<Worker>());
  }

  // The worker that takes the next connection, in turn.
  boost::asio::io_context& next() {
    return workers[turn.fetch_add(1, std::memory_order_relaxed) % workers.size()]->io;
  }
  // The worker of the server's own tasks (accepting, stopping).
  boost::asio::io_context& first() { return workers.front()->io; }

  std::vector<std::unique_ptr<Worker>> workers;
  std::atomic<std::size_t> turn{0};
  BlockingPool blocking;
  bool shut_down = false;
};

}  // namespace http
