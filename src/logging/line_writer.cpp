/*
 * Runs one detached writer thread per LineWriter, draining a LineQueue into an Output. Producers
 * call try_push. The thread takes a batch, writes each chunk and hands the batch back with
 * written. After a batch carrying the finish request it stops and closes the Output. flush and
 * finish queue a marker and wait until the thread reports it written.
 */
#include "logging/line_writer.hpp"

#include <pthread.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace logging {

struct LineWriter::State {
  State(std::unique_ptr<Output> out, Limits limits) : queue(limits), output(std::move(out)) {}

  void run() noexcept {
    LineQueue::Batch batch;
    for (;;) {
      queue.take(batch);
      for (const std::string& chunk : batch.items) {
        try {
          output->write(chunk);
        } catch (...) {
          // Out of memory while rendering: these lines are lost, the next ones may fit.
        }
      }
      // The flag is read before written() receives the batch.
      const bool finish = batch.finish;
      queue.written(batch);
      if (finish) break;
    }
    output->close();
  }

  LineQueue queue;
  std::unique_ptr<Output> output;
  std::atomic<bool> finished{false};
};

LineWriter::LineWriter(std::unique_ptr<Output> output, Limits limits, std::string_view what)
    : state_(std::make_shared<State>(std::move(output), limits)) {
  // Named for top -H and profilers: at most 15 characters.
  std::string name(what.substr(0, 15));
  try {
    // The thread holds its own reference to the State, so the queue and the Output outlive this
    // object if it is destroyed while lines are still being written.
    std::thread([state = state_, name = std::move(name)] {
      ::pthread_setname_np(::pthread_self(), name.c_str());
      state->run();
    }).detach();
  } catch (const std::system_error& e) {
    throw SetupError(fmt::format("failed to spawn the {} thread: {}", what, e.what()));
  }
}

LineWriter::~LineWriter() {
  finish(std::chrono::milliseconds(100), std::chrono::seconds(1));
}

bool LineWriter::try_push(std::string_view styled_line) noexcept {
  return state_->queue.try_push(styled_line);
}

bool LineWriter::flush(std::chrono::milliseconds timeout) noexcept {
  // One deadline covers both waits: time spent getting room for the marker is taken from the wait
  // for it to be written, clamped at zero.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  try {
    const auto mark = state_->queue.request(false, timeout);
    if (!mark) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return state_->queue.wait_written(*mark, std::max(left, std::chrono::milliseconds(0)));
  } catch (...) {
    return false;
  }
}

std::size_t LineWriter::waiting() const noexcept {
  return state_->queue.waiting();
}

std::size_t LineWriter::dropped() const noexcept {
  return state_->queue.dropped();
}

LineWriter::Finish LineWriter::finish(std::chrono::milliseconds room_timeout,
                                      std::chrono::milliseconds timeout) noexcept {
  // Only the first call queues the finish request; later ones, the destructor's included, return
  // AlreadyFinished at once.
  if (state_->finished.exchange(true)) return Finish::AlreadyFinished;
  try {
    const auto mark = state_->queue.request(true, room_timeout);
    if (!mark) return Finish::NoRoom;
    return state_->queue.wait_written(*mark, timeout) ? Finish::Done : Finish::TimedOut;
  } catch (...) {
    return Finish::TimedOut;
  }
}

}  // namespace logging
