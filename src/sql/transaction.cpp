#include "sql/transaction.hpp"

namespace sql {

Transaction::Transaction(Connection& connection) : connection_(&connection) {
  begin();
}

Transaction::Transaction(Pool& pool) : pool_(pool.shared_from_this()) {
  turn_.emplace(pool_->write_gate());
  handle_.emplace(pool_->acquire_writer());
  connection_ = &handle_->connection();
  begin();
}

void Transaction::begin() {
  connection_->execute("BEGIN IMMEDIATE");
  open_ = true;
}

Transaction::~Transaction() {
  rollback();
}

void Transaction::commit() {
  connection_->execute("COMMIT");
  open_ = false;
}

void Transaction::rollback() noexcept {
  if (!open_) return;
  open_ = false;
  try {
    // SQLite may already have rolled back on its own (a failed COMMIT, an I/O error); the
    // ROLLBACK then fails harmlessly.
    if (connection_->in_transaction()) connection_->execute("ROLLBACK");
  } catch (...) {
  }
}

Snapshot::Snapshot(Pool& pool) : handle_(pool.acquire()) {
  handle_->execute("BEGIN");
  handle_->set_read_only(true);
}

Snapshot::~Snapshot() {
  handle_->set_read_only(false);
  try {
    // Nothing was written: ending the transaction only lets go of the snapshot.
    if (handle_->in_transaction()) handle_->execute("COMMIT");
  } catch (...) {
    // The handle rolls back whatever is left open before the connection is lent again.
  }
}

}  // namespace sql
