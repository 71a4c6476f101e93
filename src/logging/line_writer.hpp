#pragma once

// A writer thread of its own behind a LineQueue: whoever logs only copies the line into the
// queue, and a slow or stalled destination (a paused terminal, a full disk) holds up nobody but
// this thread. The console and the daily file each have one.

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "logging/line_queue.hpp"

namespace logging {

// A failure that stops start-up (the day's file cannot be opened, a writer thread cannot start).
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LineWriter {
 public:
  using Limits = LineQueue::Limits;

  // Where the lines go. Called on the writer thread only, with whole lines (up to a chunk of
  // the queue) in styled form (logging/styled.hpp).
  class Output {
   public:
    virtual ~Output() = default;
    virtual void write(std::string_view styled_lines) = 0;
    // After the last lines.
    virtual void close() noexcept {}
  };

  virtual ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues one whole line in styled form without waiting; false when it is dropped.
  bool try_push(std::string_view styled_line) noexcept;

  // Waits until every line queued before this call is written, at most `timeout`.
  bool flush(std::chrono::milliseconds timeout) noexcept;

  // Lines queued and not yet taken by the writer thread.
  std::size_t waiting() const noexcept;
  // Lines dropped because the queue was full (in lines or in bytes).
  std::size_t dropped() const noexcept;

  enum class Finish { Done, NoRoom, TimedOut, AlreadyFinished };
  // Queues the finish request (waiting at most `room_timeout` for room), then waits at most
  // `timeout` for the thread to write everything queued before it and stop.
  Finish finish(std::chrono::milliseconds room_timeout, std::chrono::milliseconds timeout) noexcept;

  struct State;

 protected:
  // Starts the thread. Throws SetupError "failed to spawn the {what} thread: ...".
  LineWriter(std::unique_ptr<Output> output, Limits limits, std::string_view what);

  std::shared_ptr<State> state_;
};

}  // namespace logging
