#pragma once

// A write transaction: BEGIN IMMEDIATE on construction, so the database's write lock is taken
// at once (two transactions that read-then-write cannot interleave), and ROLLBACK on
// destruction unless commit() ran. Repository functions take transaction.connection() to run
// their statements inside it. A transaction opened on a pooled connection first waits for the
// pool's write turn, so writers are served in arrival order: never open a second one on the same
// pool while holding one.

#include <optional>

#include "sql/connection.hpp"
#include "sql/pool.hpp"

namespace sql {

class Transaction {
 public:
  // Opens the transaction on a connection the caller keeps for its whole life.
  explicit Transaction(Connection& connection);
  // Opens it on a borrowed connection, which it keeps until it is destroyed, once the pool's
  // write turn has come.
  explicit Transaction(Pool::Handle handle);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction(Transaction&&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // COMMIT. Throws sql::Error; the transaction is then rolled back by the destructor.
  void commit();
  // ROLLBACK now, rather than at the end of the scope.
  void rollback() noexcept;

  Connection& connection() const noexcept { return *connection_; }
  bool is_open() const noexcept { return open_; }

 private:
  void begin();

  std::optional<Pool::Handle> handle_;
  std::optional<WriteGate::Turn> turn_;  // released after the rollback, before the connection
  Connection* connection_;
  bool open_ = false;
};

}  // namespace sql
