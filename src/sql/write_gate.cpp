#include "sql/write_gate.hpp"

#include <cassert>
#include <stdexcept>

namespace sql {

namespace {

// The innermost turn the calling thread holds; turns of distinct gates nest as a stack.
thread_local const WriteGate::Turn* t_innermost = nullptr;

}  // namespace

WriteGate::Turn::Turn(WriteGate& gate) : gate_(gate), outer_(t_innermost) {
  if (gate.held_by_this_thread()) {
    throw std::logic_error("write turn requested by a thread that already holds one");
  }
  std::unique_lock lock(gate_.mutex_);
  if (gate_.busy_ || !gate_.waiting_.empty()) {
    Waiter waiter;
    gate_.waiting_.push_back(&waiter);
    waiter.cv.wait(lock, [&] { return waiter.served; });
  }
  gate_.busy_ = true;
  t_innermost = this;
}

WriteGate::Turn::~Turn() {
  assert(t_innermost == this && "a write turn is released by its thread, innermost first");
  t_innermost = outer_;
  // The turn passes to the first waiter only: waking them all would have every one of them
  // check and go back to sleep, once per turn.
  std::lock_guard lock(gate_.mutex_);
  gate_.busy_ = false;
  if (!gate_.waiting_.empty()) {
    Waiter* next = gate_.waiting_.front();
    gate_.waiting_.pop_front();
    next->served = true;
    gate_.busy_ = true;
    next->cv.notify_one();
  }
}

bool WriteGate::idle() const {
  std::lock_guard lock(mutex_);
  return !busy_ && waiting_.empty();
}

bool WriteGate::held_by_this_thread() const noexcept {
  for (const Turn* turn = t_innermost; turn != nullptr; turn = turn->outer_) {
    if (&turn->gate_ == this) return true;
  }
  return false;
}

}  // namespace sql
