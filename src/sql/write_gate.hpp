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
  // Holds the turn until destroyed. Not reentrant: a thread that holds a turn and waits for
  // another one of the same gate waits for itself.
  class Turn {
   public:
    explicit Turn(WriteGate& gate);
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    WriteGate& gate_;
    std::uint64_t ticket_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace sql
