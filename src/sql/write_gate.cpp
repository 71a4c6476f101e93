#include "sql/write_gate.hpp"

#include <cassert>
#include <condition_variable>
#include <stdexcept>

namespace sql {

namespace {

// The innermost turn the calling thread holds; turns of distinct gates nest as a stack.
thread_local const WriteGate::Turn* t_innermost = nullptr;

}  // namespace

struct WriteGate::Waiter {
  std::condition_variable cv;
  bool admitted = false;
};

WriteGate::Turn::Turn(WriteGate& gate) : gate_(gate), outer_(t_innermost) {
  if (gate.held_by_this_thread()) {
    throw std::logic_error("write turn requested by a thread that already holds one");
  }
  std::unique_lock lock(gate_.mutex_);
  if (gate_.taken_ || !gate_.waiting_.empty()) {
    Waiter waiter;
    gate_.waiting_.push_back(&waiter);
    waiter.cv.wait(lock, [&] { return waiter.admitted; });
  }
  gate_.taken_ = true;
  t_innermost = this;
}

WriteGate::Turn::~Turn() {
  assert(t_innermost == this && "a write turn is released by its thread, innermost first");
  t_innermost = outer_;
  std::lock_guard lock(gate_.mutex_);
  gate_.taken_ = false;
  if (!gate_.waiting_.empty()) {
    // Handed to the first waiter; notified under the lock, since its Waiter lives on its own
    // stack and may be gone as soon as it sees itself admitted.
    Waiter* next = gate_.waiting_.front();
    gate_.waiting_.pop_front();
    next->admitted = true;
    gate_.taken_ = true;
    next->cv.notify_one();
  }
}

bool WriteGate::idle() const {
  std::lock_guard lock(mutex_);
  return !taken_ && waiting_.empty();
}

std::size_t WriteGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

bool WriteGate::held_by_this_thread() const noexcept {
  for (const Turn* turn = t_innermost; turn != nullptr; turn = turn->outer_) {
    if (&turn->gate_ == this) return true;
  }
  return false;
}

}  // namespace sql
