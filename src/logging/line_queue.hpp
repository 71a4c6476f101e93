#pragma once

// Lines waiting for one writer thread, bounded by their number and by their bytes. A producer
// never waits for the writer: a line that finds either bound reached is dropped and counted.
//
// Lines are copied into chunks of 64 KiB, each holding whole lines only, so a producer's copy
// under the lock is one line, never a move of what is already waiting (a stalled console may
// hold megabytes). The writer takes every waiting chunk at once, oldest first, and hands the
// emptied chunks back for reuse.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace logging {

class LineQueue {
 public:
  struct Limits {
    std::size_t lines = 128'000;
    std::size_t bytes = std::size_t{64} << 20;
  };

  // What the writer takes at once.
  struct Batch {
    std::vector<std::string> chunks;  // whole lines, oldest first
    std::uint64_t end = 0;            // lines accepted up to and including this batch
    bool finish = false;              // the finish request is in it: write it, then stop
  };

  static constexpr std::size_t kChunkSize = 64 * 1024;

  explicit LineQueue(Limits limits);
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Copies one whole line in; false when it is dropped (a bound reached, or finished).
  bool try_push(std::string_view line) noexcept;

  // Writer side: waits until lines or the finish request are waiting, then takes them all into
  // `batch` (whose chunks must have been given back by written()).
  void take(Batch& batch);
  // Writer side: `batch` is written; wakes whoever waits for it and keeps its chunks for reuse.
  void written(Batch& batch);

  // A flush (or the finish) request, queued behind the lines accepted so far once there is
  // room for one more line, waiting at most `room_timeout` for it. Returns what wait_written
  // waits for, or nothing when no room came in time or the queue is finished.
  std::optional<std::uint64_t> request(bool finish, std::chrono::milliseconds room_timeout);
  // Waits at most `timeout` until the lines accepted before `request` returned `mark` are written.
  bool wait_written(std::uint64_t mark, std::chrono::milliseconds timeout);

  // Lines waiting for the writer (not yet taken).
  std::size_t waiting() const;
  // Lines dropped because a bound was reached.
  std::size_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  bool has_room() const noexcept { return pending_lines_ < limits_.lines; }
  // The chunk that `size` more bytes go to.
  std::string& chunk_for(std::size_t size);

  const Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;    // the writer waits for lines
  std::condition_variable room_;     // a request waits for room
  std::condition_variable written_;  // a request waits for its lines to be written
  std::vector<std::string> pending_;
  std::vector<std::string> spare_;  // emptied chunks, for reuse
  std::size_t pending_lines_ = 0;
  std::size_t pending_bytes_ = 0;
  std::uint64_t accepted_ = 0;
  std::uint64_t written_up_to_ = 0;
  bool writer_waiting_ = false;
  bool finish_requested_ = false;
  bool finished_ = false;  // the finish request has been taken: nothing more is written
  std::atomic<std::size_t> dropped_{0};
#ifndef NDEBUG
  std::atomic<bool> taking_{false};  // one writer only
#endif
};

}  // namespace logging
