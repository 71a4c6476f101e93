#pragma once

// The process's asynchronous runtime: N worker threads, each running an I/O context of its
// own that serves the connections given to it, and the blocking pool beside them. Asio stays
// inside http/: this header only names the pieces.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace http {

class BlockingPool;

// Name of the variable that sets the number of worker threads.
inline constexpr std::string_view kWorkerThreadsVariable = "KORVANE_WORKER_THREADS";

// A positive whole number in decimal digits and nothing else; std::nullopt for anything else
// (a sign, blanks, zero, a value past 64 bits).
std::optional<std::uint64_t> parse_positive_number(std::string_view value);

// The worker count a value of KORVANE_WORKER_THREADS asks for (a positive whole number).
std::optional<std::size_t> parse_worker_threads(std::string_view value);

// Threads of the blocking pool. Route handlers spend their time on SQLite, whose pool has
// 10 connections and lets one writer in at a time: more threads than that would only wait
// on it. The rest serves file reads. A burst beyond this queues; changes take at most half
// of the threads (BlockingPool::Lane), so that reads go on while writers queue.
inline constexpr std::size_t kBlockingThreads = 16;

class Runtime {
 public:
  // Starts `worker_threads` threads (at least 1), each running its I/O context. Throws
  // std::system_error when a thread cannot be started.
  explicit Runtime(std::size_t worker_threads, std::size_t max_blocking_threads = kBlockingThreads);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Shuts down (see shutdown()).
  ~Runtime();

  // Stops the I/O contexts, which ends every task still running, and joins the workers.
  void shutdown();

  std::size_t worker_count() const noexcept;
  BlockingPool& blocking_pool();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
