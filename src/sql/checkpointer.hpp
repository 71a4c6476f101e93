#pragma once

// WAL checkpoints taken off the committing writer.
//
// SQLite's own checkpoint after a commit runs on the thread that committed, before it can
// answer. Instead, a commit that leaves at least `pages` pages in the log asks for one (the
// pool wakes its upkeep thread), and run() copies the log into the database on a connection of
// its own: passively, without waiting for readers or writers, then once more inside a write
// turn when no writer wants one or the log has grown well past the threshold, so that steady
// writing cannot grow it without end.

#include <functional>
#include <memory>

#include "sql/connection.hpp"
#include "sql/write_gate.hpp"

struct sqlite3;

namespace sql {

class Checkpointer {
 public:
  // `open` gives the checkpoint's connection; `gate` is the turn of the database's writers;
  // `request` asks for run() on the upkeep thread. Zero `pages` leaves checkpoints to SQLite.
  Checkpointer(std::function<Connection()> open, WriteGate& gate, int pages,
               std::function<void()> request);
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Routes the commits of `connection` here, in place of SQLite's checkpoint after a commit.
  // The connection must be closed before this checkpointer goes.
  void watch(Connection& connection);

  // One checkpoint, on the upkeep thread only. A database that cannot be opened now is left
  // for the next request.
  void run() noexcept;
  // Closes the checkpoint's connection (upkeep thread, or once that thread has stopped).
  void close() noexcept;

 private:
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);

  std::function<Connection()> open_;
  WriteGate& gate_;
  int pages_;
  std::function<void()> request_;
  // A connection of its own: the checkpoint never waits for a free one, nor holds one back.
  std::unique_ptr<Connection> connection_;
};

}  // namespace sql
