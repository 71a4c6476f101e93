#include "logging/line_writer.hpp"

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace logging {

namespace {

// Room a writer keeps for its batches; a burst beyond it is given back once written.
constexpr std::size_t kKeptRoom = 256 * 1024;

}  // namespace

struct LineWriter::State {
  State(std::unique_ptr<Output> out, Limits limits) : queue(limits), output(std::move(out)) {}

  void run() noexcept {
    LineQueue::Batch batch;
    for (;;) {
      queue.take(batch);
      if (!batch.text.empty()) {
        try {
          output->write(batch.text);
        } catch (...) {
          // Out of memory while rendering: this batch is lost, the next one may fit.
        }
      }
      queue.written(batch);
      if (batch.finish) break;
      batch.text.clear();
      if (batch.text.capacity() > kKeptRoom) std::string().swap(batch.text);
    }
    output->close();
  }

  LineQueue queue;
  std::unique_ptr<Output> output;
  std::atomic<bool> finished{false};
};

LineWriter::LineWriter(std::unique_ptr<Output> output, Limits limits, std::string_view what)
    : state_(std::make_shared<State>(std::move(output), limits)) {
  try {
    std::thread([state = state_] { state->run(); }).detach();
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
