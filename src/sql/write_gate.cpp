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
  ticket_ = gate_.next_ticket_++;
  gate_.turn_changed_.wait(lock, [&] { return gate_.serving_ == ticket_; });
  t_innermost = this;
}

WriteGate::Turn::~Turn() {
  assert(t_innermost == this && "a write turn is released by its thread, innermost first");
  t_innermost = outer_;
  {
    std::lock_guard lock(gate_.mutex_);
    ++gate_.serving_;
  }
  gate_.turn_changed_.notify_all();
}

bool WriteGate::held_by_this_thread() const noexcept {
  for (const Turn* turn = t_innermost; turn != nullptr; turn = turn->outer_) {
    if (&turn->gate_ == this) return true;
  }
  return false;
}

}  // namespace sql
