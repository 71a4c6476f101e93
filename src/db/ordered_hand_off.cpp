#include "db/ordered_hand_off.hpp"

#include <utility>

#include "db/unit_of_work.hpp"

namespace db {

OrderedHandOff::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), number_(other.number_) {}

OrderedHandOff::Ticket::~Ticket() {
  // Given up (its owner failed on the way): the numbers after it must not wait for it.
  hand_in(nullptr);
}

void OrderedHandOff::Ticket::hand_in(Work work) noexcept {
  if (OrderedHandOff* owner = std::exchange(owner_, nullptr)) {
    owner->hand_in(number_, std::move(work));
  }
}

OrderedHandOff::Ticket OrderedHandOff::take() {
  std::lock_guard lock(mutex_);
  waiting_.emplace_back();
  return Ticket(*this, taken_++);
}

void OrderedHandOff::hand_in(std::uint64_t number, Work work) noexcept {
  std::unique_lock lock(mutex_);
  Slot& slot = waiting_[number - next_];
  slot.handed_in = true;
  slot.work = std::move(work);
  // Someone is running and will come to it, or a number before it is still out: its owner
  // will.
  if (running_ || number != next_) return;
  running_ = true;
  while (!waiting_.empty() && waiting_.front().handed_in) {
    Work next = std::move(waiting_.front().work);
    waiting_.pop_front();
    ++next_;
    // Run unlocked: others hand in meanwhile without waiting, and what runs may itself take
    // a number and hand it in.
    lock.unlock();
    if (next) announce(next);
    next = nullptr;  // what it held goes before the lock is taken again
    lock.lock();
  }
  running_ = false;
}

}  // namespace db
