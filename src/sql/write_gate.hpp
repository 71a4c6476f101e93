#pragma once

// Writers of one database take their turn here, first come first served, before asking SQLite
// for its write lock. SQLite admits one writer at a time anyway; queueing in the process spares a
// burst of writers the database's busy wait, which has a deadline and no order, so that no change
// fails with "database is locked" only because many came at once.

#include <cstddef>
#include <deque>
#include <mutex>

namespace sql {

class WriteGate {
 public:
  // Holds the turn until destroyed, on the thread that took it. A thread that already holds a
  // turn of the same gate is refused at once with std::logic_error: waiting would wait for
  // itself.
  class Turn {
   public:
    explicit Turn(WriteGate& gate);
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    friend class WriteGate;
    WriteGate& gate_;
    const Turn* outer_;  // the turn of another gate this thread held before this one
  };

  // True when the calling thread holds a turn of this gate.
  bool held_by_this_thread() const noexcept;
  // True when nobody holds or waits for a turn at the time of the call.
  bool idle() const;
  // How many threads wait for a turn at the time of the call (a test sees a queue form).
  std::size_t waiting() const;

 private:
  struct Waiter;

  mutable std::mutex mutex_;
  bool taken_ = false;
  // Each waiter is woken alone when the turn passes to it: with many writers queued, a turn
  // that woke them all would cost one wake-up per waiter at every commit.
  std::deque<Waiter*> waiting_;
};

}  // namespace sql
