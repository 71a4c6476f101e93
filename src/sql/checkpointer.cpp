#include "sql/checkpointer.hpp"

#include <sqlite3.h>

#include <utility>

namespace sql {

Checkpointer::Checkpointer(std::function<Connection()> open, WriteGate& gate, int pages,
                           std::function<void()> request)
    : open_(std::move(open)), gate_(gate), pages_(pages), request_(std::move(request)) {}

void Checkpointer::watch(Connection& connection) {
  // Replaces SQLite's own hook, which checkpoints on the committing thread.
  if (pages_ > 0) sqlite3_wal_hook(connection.handle(), &Checkpointer::on_commit, this);
}

int Checkpointer::on_commit(void* self, sqlite3*, const char*, int pages) {
  auto* checkpointer = static_cast<Checkpointer*>(self);
  if (pages >= checkpointer->pages_) checkpointer->request_();
  return SQLITE_OK;
}

void Checkpointer::run() noexcept {
  try {
    if (!connection_) connection_ = std::make_unique<Connection>(open_());
    // Passive: copies what no reader still needs, without waiting for readers or writers, as
    // SQLite's own checkpoint after a commit does. Writers go on meanwhile.
    int log = 0;
    int copied = 0;
    sqlite3_wal_checkpoint_v2(connection_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log,
                              &copied);
    // The log starts afresh only once a writer finds it copied whole. What was committed
    // meanwhile is copied during a write turn, taken when no writer wants one, or anyway once
    // the log has grown well past the threshold, so that steady writing cannot grow it without
    // end. (SQLite's own checkpoint ran inside the turn of the writer whose commit crossed it.)
    if (log > copied && (log >= 4 * pages_ || gate_.idle())) {
      WriteGate::Turn turn(gate_);
      sqlite3_wal_checkpoint_v2(connection_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                nullptr);
    }
  } catch (...) {
    // The database cannot be opened now: the next request tries again.
    connection_.reset();
  }
}

void Checkpointer::close() noexcept {
  connection_.reset();
}

}  // namespace sql
