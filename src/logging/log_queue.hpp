#pragma once

// What waits for one writer thread, bounded by the number of items and by their bytes: the queue
// in front of the console, of the daily file and of table `logs`. A producer never waits for
// the writer: an item that finds either bound reached is dropped and counted. The writer takes
// everything waiting at once, oldest first, and gives the storage back once it is written.
// An item counts against the bounds from its push until it is written, not only while it
// waits: a writer stuck on a batch (a stalled console, a busy database) would otherwise hold
// a full batch beside a fresh queue of the same size.
//
// `Store` keeps the waiting items; the queue calls it under its lock only:
//   using Taken                      what the writer takes at once (cleared, then reused)
//   struct Limits { count; bytes; }  the bounds, with its defaults
//   static std::size_t bytes(item)   what an item counts against the bound in bytes
//   void append(item)                may throw (out of memory): the item is then dropped
//   void take(Taken& out)            moves every waiting item into `out`, oldest first
//   void give_back(Taken& written)   keeps for reuse what it wants of a written batch

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace logging {

namespace queue_wait {

// A writer that finds its queue empty looks again, a millisecond apart, for a burst's 20 ms
// before it goes to sleep. While it is awake a producer's push costs no wake-up call (a system
// call each), and the items of a burst come closer together than that; an item that arrives
// meanwhile waits at most a millisecond, and an idle writer sleeps after 20 looks.
inline constexpr int kBurstLooks = 20;
inline constexpr std::chrono::milliseconds kBurstLookInterval{1};

// Takes the lock of a queue, whose holders only append one item or swap the waiting ones out:
// spinning the few hundred nanoseconds that takes is cheaper than sleeping and being woken.
void lock_briefly_held(std::unique_lock<std::mutex>& lock) noexcept;

}  // namespace queue_wait

template <typename Store>
class LogQueue {
 public:
  using Limits = typename Store::Limits;
  using Taken = typename Store::Taken;

  // What the writer takes at once.
  struct Batch {
    Taken items;            // oldest first
    std::uint64_t end = 0;  // items accepted up to and including this batch
    bool finish = false;    // the finish request is in it: write it, then stop
    std::size_t count = 0;  // what its items count against the bounds until written
    std::size_t bytes = 0;
  };

  explicit LogQueue(Limits limits) : limits_(limits) {}
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Moves or copies one item in; false when it is dropped (a bound reached) or refused (the
  // queue finished or closed; not counted as dropped).
  template <typename Item>
  bool try_push(Item&& item) noexcept {
    const std::size_t size = Store::bytes(item);
    std::unique_lock lock(mutex_, std::defer_lock);
    queue_wait::lock_briefly_held(lock);
    if (finished_ || closed_) return false;
    bool queued = false;
    if (held_count_ + waiting_count_ < limits_.count &&
        size <= limits_.bytes - held_bytes_ - waiting_bytes_) {
      try {
        store_.append(std::forward<Item>(item));
        queued = true;
      } catch (...) {
        // Out of memory: dropped like an item past the bounds.
      }
    }
    if (!queued) {
      lock.unlock();
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    ++waiting_count_;
    waiting_bytes_ += size;
    ++accepted_;
    const bool wake = std::exchange(writer_waiting_, false);
    lock.unlock();
    if (wake) ready_.notify_one();
    return true;
  }

  // Writer side: waits until items or the finish request are waiting, then takes them all into
  // `batch` (whose items must have been given back by written() or handed_on()).
  void take(Batch& batch) { take_waiting(batch, std::nullopt, true); }
  // The same, waiting at most until `deadline`; false (nothing taken) when nothing came.
  bool take_until(Batch& batch, std::chrono::steady_clock::time_point deadline) {
    return take_waiting(batch, deadline, true);
  }
  // Takes what is waiting now; false when nothing is.
  bool try_take(Batch& batch) { return take_waiting(batch, std::nullopt, false); }

  // Writer side: `batch` is written; its items no longer count against the bounds. Wakes
  // whoever waits for it or for room and keeps its storage for reuse.
  void written(Batch& batch) { give_back(batch, true); }

  // Writer side: the items of `batch` were moved out to be written later, batch by batch of
  // their own: keeps its storage for reuse, while the items go on counting against the bounds
  // until release() says they are written.
  void handed_on(Batch& batch) { give_back(batch, false); }

  // Writer side: `count` items handed on, of `bytes` bytes, are written (or failed).
  void release(std::size_t count, std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      release_held(count, bytes);
    }
    room_.notify_all();
  }

  // A flush (or the finish) request, queued behind the items accepted so far once there is
  // room for one more item, waiting at most `room_timeout` for it. Returns what wait_written
  // waits for, or nothing when no room came in time or the queue is finished.
  std::optional<std::uint64_t> request(bool finish, std::chrono::milliseconds room_timeout) {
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

  // Waits at most `timeout` until the items accepted before `request` returned `mark` are
  // written.
  bool wait_written(std::uint64_t mark, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return written_.wait_for(lock, timeout, [&] { return written_up_to_ >= mark; });
  }

  // Refuses every item from now on and lets the writer take what is waiting with the finish
  // request, which needs no room here: the queue of a writer whose last producer is gone.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    finish_requested_ = true;
    const bool wake = std::exchange(writer_waiting_, false);
    lock.unlock();
    if (wake) ready_.notify_one();
  }

  // Items waiting for the writer (not yet taken).
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_count_;
  }
  // Items dropped because a bound was reached.
  std::size_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  bool has_room() const noexcept { return held_count_ + waiting_count_ < limits_.count; }

  void release_held(std::size_t count, std::size_t bytes) noexcept {
    assert(count <= held_count_ && bytes <= held_bytes_);
    held_count_ -= count;
    held_bytes_ -= bytes;
  }

  void give_back(Batch& batch, bool written) {
#ifndef NDEBUG
    taking_.store(false);
#endif
    {
      std::lock_guard lock(mutex_);
      if (written) {
        written_up_to_ = batch.end;
        release_held(batch.count, batch.bytes);
      }
      store_.give_back(batch.items);
    }
    batch.items.clear();  // frees what is not kept, outside the lock
    batch.count = 0;
    batch.bytes = 0;
    if (written) {
      room_.notify_all();
      written_.notify_all();
    }
  }

  bool take_waiting(Batch& batch, std::optional<std::chrono::steady_clock::time_point> deadline,
                    bool wait) {
    assert(batch.items.empty());
#ifndef NDEBUG
    assert(!taking_.exchange(true) && "one writer takes from a queue");
#endif
    std::unique_lock lock(mutex_);
    if (!(wait ? wait_for_items(lock, deadline) : ready())) {
#ifndef NDEBUG
      taking_.store(false);
#endif
      return false;
    }
    store_.take(batch.items);
    batch.end = accepted_;
    batch.finish = finish_requested_;
    batch.count = std::exchange(waiting_count_, 0);
    batch.bytes = std::exchange(waiting_bytes_, 0);
    held_count_ += batch.count;
    held_bytes_ += batch.bytes;
    if (batch.finish) finished_ = true;
    lock.unlock();
    if (batch.finish) room_.notify_all();  // a request waiting for room gives up
    return true;
  }

  bool ready() const noexcept {
    return waiting_count_ != 0 || finish_requested_;
  }

  // The one waiting policy of the writers: a few looks while a burst may go on, then sleep
  // until a producer wakes it (or the deadline passes).
  bool wait_for_items(std::unique_lock<std::mutex>& lock,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
    int looks = 0;
    while (!ready()) {
      if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        writer_waiting_ = false;
        return false;
      }
      if (looks < queue_wait::kBurstLooks) {
        ++looks;
        lock.unlock();
        std::this_thread::sleep_for(queue_wait::kBurstLookInterval);
        lock.lock();
        continue;
      }
      writer_waiting_ = true;
      if (deadline) {
        ready_.wait_until(lock, *deadline);
      } else {
        ready_.wait(lock);
      }
    }
    writer_waiting_ = false;
    return true;
  }

  const Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;    // the writer waits for items
  std::condition_variable room_;     // a request waits for room
  std::condition_variable written_;  // a request waits for its items to be written
  Store store_;
  std::size_t waiting_count_ = 0;  // pushed, not taken yet
  std::size_t waiting_bytes_ = 0;
  std::size_t held_count_ = 0;  // taken, not written yet
  std::size_t held_bytes_ = 0;
  std::uint64_t accepted_ = 0;
  std::uint64_t written_up_to_ = 0;
  bool writer_waiting_ = false;
  bool finish_requested_ = false;
  bool finished_ = false;  // the finish request has been taken: nothing more is written
  bool closed_ = false;    // close(): nothing more is accepted
  std::atomic<std::size_t> dropped_{0};
#ifndef NDEBUG
  std::atomic<bool> taking_{false};  // one writer only
#endif
};

}  // namespace logging
