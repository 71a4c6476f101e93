#pragma once

// A bounded multi-producer queue with one consumer at a time. Producers never wait: a push that
// finds the queue full fails at once. The consumer can sleep until something arrives.
//
// Slots carry a sequence number (Vyukov's bounded queue): a producer claims a position with
// one compare-and-swap and publishes the slot with a release store, so producers take no lock
// except to wake a consumer that went to sleep.

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace logging {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity)
      : capacity_(capacity == 0 ? 1 : capacity), cells_(new Cell[capacity_]) {
    for (std::size_t i = 0; i < capacity_; ++i)
      cells_[i].sequence.store(i, std::memory_order_relaxed);
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Moves `value` in and wakes the consumer, or returns false (value untouched) when full.
  bool try_push(T& value) noexcept {
    std::size_t pos = enqueue_pos_.load(std::memory_order_relaxed);
    Cell* cell;
    for (;;) {
      cell = &cells_[pos % capacity_];
      const std::size_t seq = cell->sequence.load(std::memory_order_acquire);
      const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
      if (diff == 0) {
        if (enqueue_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return false;
      } else {
        pos = enqueue_pos_.load(std::memory_order_relaxed);
      }
    }
    cell->value = std::move(value);
    cell->sequence.store(pos + 1, std::memory_order_release);
    // Pairs with the fence in wait(): either the consumer sees this value before sleeping, or
    // this thread sees that it sleeps and wakes it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_relaxed)) {
      std::lock_guard lock(mutex_);
      cv_.notify_one();
    }
    return true;
  }

  // Takes the oldest value if it is there; consumer side only.
  std::optional<T> try_pop() noexcept {
    const ConsumerCheck check(*this);
    return pop();
  }

  // Waits until `deadline` for a value and takes it; consumer side only. Returns nothing on
  // time-out and after wake().
  std::optional<T> pop_wait_until(std::chrono::steady_clock::time_point deadline) noexcept {
    const ConsumerCheck check(*this);
    bool woke = false;
    return wait_until(deadline, woke);
  }

  // Waits for a value without a time limit; returns nothing only after wake().
  std::optional<T> pop_wait() noexcept {
    const ConsumerCheck check(*this);
    for (;;) {
      bool woke = false;
      auto value = wait_until(std::chrono::steady_clock::now() + std::chrono::hours(1), woke);
      if (value || woke) return value;
    }
  }

  // Makes a waiting (or the next) pop_wait or pop_wait_until return without a value.
  void wake() noexcept {
    std::lock_guard lock(mutex_);
    woken_.store(true, std::memory_order_release);
    cv_.notify_one();
  }

  // Number of values claimed and not yet taken (approximate while producers push).
  std::size_t size() const noexcept {
    return enqueue_pos_.load(std::memory_order_acquire) -
           dequeue_pos_.load(std::memory_order_relaxed);
  }

 private:
  struct Cell {
    std::atomic<std::size_t> sequence;
    T value{};
  };

  bool claimed() const noexcept { return size() != 0; }

  // Asserts that no other thread is taking values at the same time.
  struct ConsumerCheck {
#ifndef NDEBUG
    explicit ConsumerCheck(BoundedQueue& queue) : queue_(queue) {
      const bool busy = queue_.consuming_.exchange(true, std::memory_order_acquire);
      assert(!busy && "one consumer at a time");
      (void)busy;
    }
    ~ConsumerCheck() {
      queue_.consuming_.store(false, std::memory_order_release);
    }
    BoundedQueue& queue_;
#else
    explicit ConsumerCheck(BoundedQueue&) {}
#endif
  };

  std::optional<T> pop() noexcept {
    const std::size_t pos = dequeue_pos_.load(std::memory_order_relaxed);
    Cell& cell = cells_[pos % capacity_];
    const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
    if (seq != pos + 1) return std::nullopt;
    std::optional<T> out(std::move(cell.value));
    cell.value = T();
    dequeue_pos_.store(pos + 1, std::memory_order_relaxed);
    cell.sequence.store(pos + capacity_, std::memory_order_release);
    return out;
  }

  std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline, bool& woke) noexcept {
    int polls = 0;
    for (;;) {
      if (auto value = pop()) return value;
      if (woken_.exchange(false, std::memory_order_acq_rel)) {
        woke = true;
        return std::nullopt;
      }
      if (claimed()) {
        // A producer has claimed the next slot and is moving its value in.
        std::this_thread::yield();
        continue;
      }
      // While values keep coming, poll for a short while before going to sleep: a sleeping
      // consumer costs every producer a wake-up call.
      if (polls < kPollsBeforeSleep && std::chrono::steady_clock::now() < deadline) {
        ++polls;
        std::this_thread::sleep_for(kPollInterval);
        continue;
      }
      polls = 0;
      std::unique_lock lock(mutex_);
      sleeping_.store(true, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      const bool ready = cv_.wait_until(
          lock, deadline, [&] { return claimed() || woken_.load(std::memory_order_acquire); });
      sleeping_.store(false, std::memory_order_relaxed);
      if (!ready) return std::nullopt;
    }
  }

  static constexpr int kPollsBeforeSleep = 20;
  static constexpr std::chrono::microseconds kPollInterval{100};

  const std::size_t capacity_;
  std::unique_ptr<Cell[]> cells_;
  alignas(64) std::atomic<std::size_t> enqueue_pos_{0};
  alignas(64) std::atomic<std::size_t> dequeue_pos_{0};
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> woken_{false};
#ifndef NDEBUG
  std::atomic<bool> consuming_{false};
#endif
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace logging
