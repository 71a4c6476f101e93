#pragma once

// An open SQLite connection (RAII around sqlite3*). A connection is used by one thread at a
// time: the pool hands each one to a single borrower, so no lock is taken here.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;

namespace sql {

class Statement;
class StatementCache;

class Connection {
 public:
  // How to open: SQLite open flags (SQLITE_OPEN_*); zero means read-write, create if missing.
  // `filename` is handed to sqlite3_open_v2 as it is (a "file:" URI needs SQLITE_OPEN_URI).
  // Extended result codes are switched on, so constraint failures carry their precise code
  // (2067 for a UNIQUE violation). Throws sql::Error.
  explicit Connection(const std::string& filename, int open_flags = 0);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of `sql` in order, discarding rows. Throws sql::Error.
  void execute(std::string_view sql);

  // Prepares one statement for binding and stepping (a statement of the same text that was
  // used before on this connection is taken again, reset). Throws sql::Error.
  Statement prepare(std::string_view sql);

  // How long a statement that finds the database locked retries before failing.
  void set_busy_timeout(std::chrono::milliseconds timeout);

  // Rows changed by the last INSERT, UPDATE or DELETE that ran on this connection.
  std::int64_t changes() const noexcept;
  // Row id of the last successful INSERT on this connection.
  std::int64_t last_insert_rowid() const noexcept;
  // True while a transaction is open on this connection.
  bool in_transaction() const noexcept;
  // Runs a trivial query; false when the connection no longer answers.
  bool is_alive() noexcept;

  // While set, preparing a statement that would change the database throws std::logic_error:
  // a read-only unit of work that writes is a programming error, not a database failure.
  void set_read_only(bool read_only) noexcept { read_only_ = read_only; }
  bool read_only() const noexcept { return read_only_; }

  sqlite3* handle() const noexcept { return db_; }

 private:
  friend class Statement;
  void close() noexcept;

  sqlite3* db_ = nullptr;
  bool read_only_ = false;
  std::shared_ptr<StatementCache> statements_;
};

}  // namespace sql
