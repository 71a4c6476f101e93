#pragma once

// Transactions on one connection.
//
// Transaction: a write transaction, BEGIN IMMEDIATE on construction, so the database's write lock
// is taken at once (two transactions that read-then-write cannot interleave), and ROLLBACK on
// destruction unless commit() ran. Opened on a pool, it first takes the pool's write turn and
// only then takes the writer's connection (Pool::acquire_writer): writers that wait for their
// turn hold no connection, so readers never queue behind them, nor the writer behind readers. A
// thread that holds the turn and asks for it again is refused at once (std::logic_error).
//
// Snapshot: a read transaction (deferred BEGIN): every statement sees the database as it was at
// the first read, whatever writers commit meanwhile (WAL). Statements that would write are
// refused while it is open (std::logic_error at prepare time).

#include <memory>
#include <optional>

#include "sql/connection.hpp"
#include "sql/pool.hpp"

namespace sql {

class Transaction {
 public:
  // Opens the transaction on a connection the caller keeps for its whole life.
  explicit Transaction(Connection& connection);
  // Takes the pool's write turn, then borrows a connection for the transaction's whole life.
  explicit Transaction(Pool& pool);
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

  // Declared first, so destroyed last: the turn is the pool's and the connection goes back to
  // it, and this may be the pool's last owner.
  std::shared_ptr<Pool> pool_;
  // Destroyed in reverse order: rollback, connection back to the pool, then the turn.
  std::optional<WriteGate::Turn> turn_;
  std::optional<Pool::Handle> handle_;
  Connection* connection_ = nullptr;
  bool open_ = false;
};

class Snapshot {
 public:
  // Borrows a connection and opens a read transaction on it.
  explicit Snapshot(Pool& pool);
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  Snapshot(Snapshot&&) = delete;
  Snapshot& operator=(Snapshot&&) = delete;
  // Ends the read transaction and gives the connection back.
  ~Snapshot();

  Connection& connection() const noexcept { return handle_.connection(); }

 private:
  Pool::Handle handle_;
};

}  // namespace sql
