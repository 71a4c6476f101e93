#include "logging/line_queue.hpp"

#include <cassert>
#include <thread>
#include <utility>

namespace logging {

namespace {

// Emptied chunks kept for reuse: steady logging allocates nothing, while the chunks of a burst
// are given back once written.
constexpr std::size_t kSpareChunks = 16;

// While lines keep coming, the writer looks for more a few times before it goes to sleep: a
// sleeping writer costs every producer a wake-up call.
constexpr int kPollsBeforeSleep = 20;
constexpr std::chrono::microseconds kPollInterval{100};

// Takes the lock of a queue whose holders only copy a line: spinning a little is cheaper than
// going to sleep and being woken.
void lock_briefly_held(std::unique_lock<std::mutex>& lock) {
  for (int spins = 0; spins < 64; ++spins) {
    if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock.lock();
}

}  // namespace

LineQueue::LineQueue(Limits limits) : limits_(limits) {
  pending_.reserve(kSpareChunks);
  spare_.reserve(kSpareChunks);
}

std::string& LineQueue::chunk_for(std::size_t size) {
  if (!pending_.empty() && pending_.back().capacity() - pending_.back().size() >= size) {
    return pending_.back();
  }
  if (!spare_.empty() && spare_.back().capacity() >= size) {
    pending_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  } else {
    pending_.emplace_back().reserve(std::max(kChunkSize, size));
  }
  return pending_.back();
}

bool LineQueue::try_push(std::string_view line) noexcept {
  // The file writer relies on it: whatever it has written ends a line unless a write fell short.
  assert(!line.empty() && line.back() == '\n');
  std::unique_lock lock(mutex_, std::defer_lock);
  lock_briefly_held(lock);
  if (finished_) return false;
  bool queued = false;
  if (has_room() && line.size() <= limits_.bytes - pending_bytes_) {
    try {
      chunk_for(line.size()).append(line);
      queued = true;
    } catch (...) {
      // Out of memory: dropped like a line past the bounds.
    }
  }
  if (!queued) {
    lock.unlock();
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  ++pending_lines_;
  pending_bytes_ += line.size();
  ++accepted_;
  const bool wake = std::exchange(writer_waiting_, false);
  lock.unlock();
  if (wake) ready_.notify_one();
  return true;
}

void LineQueue::take(Batch& batch) {
  assert(batch.chunks.empty());
#ifndef NDEBUG
  assert(!taking_.exchange(true) && "one writer takes from a line queue");
#endif
  std::unique_lock lock(mutex_);
  int polls = 0;
  while (pending_lines_ == 0 && !finish_requested_) {
    if (polls < kPollsBeforeSleep) {
      ++polls;
      lock.unlock();
      std::this_thread::sleep_for(kPollInterval);
      lock.lock();
      continue;
    }
    writer_waiting_ = true;
    ready_.wait(lock);
  }
  writer_waiting_ = false;
  pending_.swap(batch.chunks);
  batch.end = accepted_;
  batch.finish = finish_requested_;
  pending_lines_ = 0;
  pending_bytes_ = 0;
  if (batch.finish) finished_ = true;
  lock.unlock();
  room_.notify_all();
}

void LineQueue::written(Batch& batch) {
#ifndef NDEBUG
  taking_.store(false);
#endif
  {
    std::lock_guard lock(mutex_);
    written_up_to_ = batch.end;
    for (std::string& chunk : batch.chunks) {
      if (spare_.size() >= kSpareChunks) break;
      if (chunk.capacity() > kChunkSize) continue;  // a long line's chunk of its own
      chunk.clear();
      spare_.push_back(std::move(chunk));
    }
  }
  batch.chunks.clear();  // frees what is not kept, outside the lock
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
