#pragma once

// Threads for work that blocks: route handlers (SQLite), static file reads, name resolution.
// Threads are started on demand, up to a maximum, and reused; the I/O threads never block.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Runs what is queued, then joins every thread.
  ~BlockingPool();

  // Queues `task`; starts a thread when none is idle and the maximum is not reached.
  // Throws std::system_error when no thread exists and none can be started.
  void submit(std::function<void()> task);

  std::size_t thread_count() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
};

}  // namespace http
