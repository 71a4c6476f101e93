#include "sql/write_gate.hpp"

namespace sql {

WriteGate::Turn::Turn(WriteGate& gate) : gate_(gate) {
  std::unique_lock lock(gate_.mutex_);
  ticket_ = gate_.next_ticket_++;
  gate_.turn_changed_.wait(lock, [&] { return gate_.serving_ == ticket_; });
}

WriteGate::Turn::~Turn() {
  {
    std::lock_guard lock(gate_.mutex_);
    ++gate_.serving_;
  }
  gate_.turn_changed_.notify_all();
}

}  // namespace sql
