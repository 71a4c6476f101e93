#include "logging/line_queue.hpp"

#include <cassert>
#include <utility>

namespace logging {

namespace {

// Room the waiting text starts with and keeps after a burst: enough for a busy moment, while a
// burst of megabytes is given back once written.
constexpr std::size_t kKeptRoom = 256 * 1024;

}  // namespace

LineQueue::LineQueue(Limits limits) : limits_(limits) {
  pending_.reserve(std::min(kKeptRoom, limits_.bytes));
}

bool LineQueue::try_push(std::string_view line) noexcept {
  // The file writer relies on it: whatever it has written ends a line unless a write fell short.
  assert(!line.empty() && line.back() == '\n');
  std::unique_lock lock(mutex_);
  if (finished_) return false;
  if (!has_room() || line.size() > limits_.bytes - pending_.size()) {
    lock.unlock();
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  try {
    pending_.append(line);
  } catch (...) {
    lock.unlock();
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  ++pending_lines_;
  ++accepted_;
  const bool wake = std::exchange(writer_waiting_, false);
  lock.unlock();
  if (wake) ready_.notify_one();
  return true;
}

void LineQueue::take(Batch& batch) {
  assert(batch.text.empty());
#ifndef NDEBUG
  assert(!taking_.exchange(true) && "one writer takes from a line queue");
#endif
  std::unique_lock lock(mutex_);
  while (pending_lines_ == 0 && !finish_requested_) {
    writer_waiting_ = true;
    ready_.wait(lock);
  }
  writer_waiting_ = false;
  pending_.swap(batch.text);
  batch.lines = pending_lines_;
  batch.end = accepted_;
  batch.finish = finish_requested_;
  pending_lines_ = 0;
  if (batch.finish) finished_ = true;
  lock.unlock();
  room_.notify_all();
}

void LineQueue::written(const Batch& batch) {
#ifndef NDEBUG
  taking_.store(false);
#endif
  {
    std::lock_guard lock(mutex_);
    written_up_to_ = batch.end;
  }
  written_.notify_all();
}

std::optional<std::uint64_t> LineQueue::request(bool finish,
                                                std::chrono::milliseconds room_timeout) {
  std::unique_lock lock(mutex_);
  if (finished_ || finish_requested_) return std::nullopt;
  if (!room_.wait_for(lock, room_timeout, [&] { return has_room() || finished_; }) || finished_) {
    return std::nullopt;
  }
  const std::uint64_t mark = accepted_;
  if (finish) finish_requested_ = true;
  const bool wake = finish && std::exchange(writer_waiting_, false);
  lock.unlock();
  if (wake) ready_.notify_one();
  return mark;
}

std::size_t LineQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return pending_lines_;
}

bool LineQueue::wait_written(std::uint64_t mark, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return written_.wait_for(lock, timeout, [&] { return written_up_to_ >= mark; });
}

}  // namespace logging
