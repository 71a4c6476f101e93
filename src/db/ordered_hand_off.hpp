#pragma once

// Runs what many threads hand in, in the order of the numbers they took, and no thread ever
// waits for another. A thread takes its number where the order is decided (inside a write
// turn), leaves that place, does its own work, then hands in what must come out in that order.
// The thread whose number is next runs it, then everything later already handed in; one that
// comes early leaves its work to the thread before it, which runs it when it gets there. A
// number given up without anything handed in (its owner failed) counts as handed in empty, so
// that it never holds up the numbers after it.
//
// What is handed in runs through db::announce: a failure is logged, and what comes after still
// runs. It may run on another thread than its owner's, after its owner has moved on: it holds
// copies of what it needs.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace db {

class OrderedHandOff {
 public:
  using Work = std::function<void()>;

  // One number of the sequence, handed in once: explicitly, or empty when destroyed.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    std::uint64_t number() const noexcept { return number_; }
    // Runs `work` now, with the later ones already handed in, when this number is next and
    // nobody is running; else leaves it to whoever gets there. A second call does nothing.
    void hand_in(Work work) noexcept;

   private:
    friend class OrderedHandOff;
    Ticket(OrderedHandOff& owner, std::uint64_t number) noexcept
        : owner_(&owner), number_(number) {}

    OrderedHandOff* owner_;
    std::uint64_t number_;
  };

  OrderedHandOff() = default;
  OrderedHandOff(const OrderedHandOff&) = delete;
  OrderedHandOff& operator=(const OrderedHandOff&) = delete;

  // The next number. Its slot is made here, so that handing in never allocates nor fails.
  Ticket take();

 private:
  struct Slot {
    bool handed_in = false;
    Work work;  // empty for a number given up
  };

  void hand_in(std::uint64_t number, Work work) noexcept;

  std::mutex mutex_;
  std::uint64_t taken_ = 0;  // numbers given out so far
  std::uint64_t next_ = 0;   // the first number not yet run; slot 0 of waiting_
  std::deque<Slot> waiting_;
  bool running_ = false;  // some thread is running slots, and will look for more when done
};

}  // namespace db
