#pragma once

// Threads for work that blocks: route handlers (SQLite), static file reads, name resolution.
// Threads are started on demand, up to a maximum, and reused; the I/O threads never block.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

class BlockingPool {
 public:
  // What a task is, for the share of threads it may take.
  enum class Lane : unsigned char {
    // Reads (handlers of GET and HEAD, file reads): any thread.
    Read,
    // Handlers that may change something: at most half of the threads at once, so that
    // changes queued for the database's one write turn never hold every thread while reads,
    // which need no turn, wait behind them.
    Change,
  };

  explicit BlockingPool(std::size_t max_threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Runs what is queued, then joins every thread.
  ~BlockingPool();

  // Queues `task`; starts a thread when none is idle and the maximum is not reached. Tasks
  // start in the order they came, save that a change waits while its lane is full.
  // Throws std::system_error when no thread exists and none can be started.
  void submit(std::function<void()> task, Lane lane = Lane::Read);

  std::size_t thread_count() const;
  // Changes running at most at once.
  std::size_t change_limit() const noexcept { return change_limit_; }

 private:
  struct Task {
    std::function<void()> run;
    std::uint64_t order;
  };

  void run();
  // Queued tasks an idle thread could start now.
  std::size_t startable() const;

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> reads_;
  std::deque<Task> changes_;
  std::uint64_t next_order_ = 0;
  std::size_t running_changes_ = 0;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  std::size_t change_limit_;
  bool stopping_ = false;
};

}  // namespace http
