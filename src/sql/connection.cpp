#include "sql/connection.hpp"

#include <sqlite3.h>

#include <stdexcept>
#include <utility>

#include "sql/errors.hpp"
#include "sql/statement.hpp"
#include "sql/statement_cache.hpp"

namespace sql {

namespace {

// By default SQLite counts its memory under one global lock, which every allocation of every
// connection then takes. Nothing here reads those counts. This may only be set before SQLite
// starts, hence at program start.
[[maybe_unused]] const bool memory_counts_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == 0;

}  // namespace

Connection::Connection(const std::string& filename, int open_flags) {
  if (open_flags == 0) open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // The pool lends a connection to one thread at a time, so SQLite's own mutex is not needed.
  open_flags |= SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(filename.c_str(), &db, open_flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = database_error(db, rc);
    sqlite3_close_v2(db);
    throw error;
  }
  sqlite3_extended_result_codes(db, 1);
  db_ = db;
  statements_ = std::make_shared<StatementCache>();
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      read_only_(std::exchange(other.read_only_, false)),
      statements_(std::move(other.statements_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    read_only_ = std::exchange(other.read_only_, false);
    statements_ = std::move(other.statements_);
  }
  return *this;
}

Connection::~Connection() {
  close();
}

void Connection::close() noexcept {
  // The kept statements are finalized first; close_v2 then defers the close until the lent
  // ones are finalized too, so that a statement outliving its connection by mistake cannot
  // make the handle dangle.
  if (statements_) statements_->close();
  statements_.reset();
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

void Connection::execute(std::string_view sql) {
  const char* cursor = sql.data();
  const char* const end = sql.data() + sql.size();
  while (cursor < end) {
    // A text of one statement (BEGIN, COMMIT...) is kept prepared for its next run.
    sqlite3_stmt* stmt =
        cursor == sql.data() && statements_ ? statements_->take(sql).stmt : nullptr;
    const char* tail = end;
    if (stmt == nullptr) {
      const int rc = sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &stmt, &tail);
      if (rc != SQLITE_OK) throw database_error(db_, rc);
    }
    const bool whole = cursor == sql.data() && tail == end;
    cursor = tail;
    if (stmt == nullptr) continue;  // only blanks or comments were left
    const auto done = [&] {
      if (whole && statements_) {
        statements_->give_back(stmt);
      } else {
        sqlite3_finalize(stmt);
      }
    };
    if (read_only_ && sqlite3_stmt_readonly(stmt) == 0) {
      done();
      throw std::logic_error("statement that writes run inside a read-only unit of work");
    }
    int rc = SQLITE_OK;
    do {
      rc = sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
      Error error = database_error(db_, rc);
      done();
      throw error;
    }
    done();
  }
}

Statement Connection::prepare(std::string_view sql) {
  return Statement(*this, sql);
}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

std::int64_t Connection::changes() const noexcept {
  return sqlite3_changes64(db_);
}

std::int64_t Connection::last_insert_rowid() const noexcept {
  return sqlite3_last_insert_rowid(db_);
}

bool Connection::in_transaction() const noexcept {
  return sqlite3_get_autocommit(db_) == 0;
}

bool Connection::is_alive() noexcept {
  if (db_ == nullptr) return false;
  constexpr std::string_view probe = "SELECT 1";
  sqlite3_stmt* stmt = statements_ ? statements_->take(probe).stmt : nullptr;
  if (stmt == nullptr && sqlite3_prepare_v2(db_, probe.data(), static_cast<int>(probe.size()),
                                            &stmt, nullptr) != SQLITE_OK) {
    return false;
  }
  const int rc = sqlite3_step(stmt);
  if (statements_) {
    statements_->give_back(stmt);
  } else {
    sqlite3_finalize(stmt);
  }
  return rc == SQLITE_ROW;
}

}  // namespace sql
