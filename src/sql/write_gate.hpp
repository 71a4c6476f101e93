#pragma once

// Writers of one database take their turn here, first come first served, before asking SQLite
// for its write lock. SQLite admits one writer at a time anyway; queueing in the process spares a
// burst of writers the database's busy wait, which has a deadline and no order, so that no change
// fails with "database is locked" only because many came at once.

#include <condition_variable>
#include <cstdint>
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
    std::uint64_t ticket_ = 0;
    const Turn* outer_;  // the turn of another gate this thread held before this one
  };

  // True when the calling thread holds a turn of this gate.
  bool held_by_this_thread() const noexcept;

 private:
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace sql
