#include "sql/transaction.hpp"

namespace sql {

Transaction::Transaction(Connection& connection) : connection_(&connection) {
  begin();
}

Transaction::Transaction(Pool::Handle handle)
    : handle_(std::move(handle)), connection_(&handle_->connection()) {
  turn_.emplace(handle_->pool().write_gate());
  begin();
}

void Transaction::begin() {
  connection_->execute("BEGIN IMMEDIATE");
  open_ = true;
}

Transaction::~Transaction() {
  rollback();
  turn_.reset();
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

}  // namespace sql
