#pragma once

// Inside of http::Runtime, for the sources of http/ only (Asio).

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "http/blocking_pool.hpp"
#include "http/runtime.hpp"

namespace http {

struct Runtime::Impl {
  explicit Impl(std::size_t workers, std::size_t max_blocking)
      : io(static_cast<int>(workers)), work(io.get_executor()), blocking(max_blocking) {}

  boost::asio::io_context io;
  // Keeps the workers running while nothing is pending (a connection waiting for its handler
  // on the blocking pool has no operation in the I/O context).
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  BlockingPool blocking;
  std::vector<std::thread> threads;
  bool shut_down = false;
};

}  // namespace http
