/*
 * Wraps a sqlite3_stmt prepared on a Connection. The statement is taken from the connection's
 * StatementCache by its exact text when one is kept there; otherwise it is prepared fresh. On
 * release, whether from destruction or move assignment, a statement tied to a cache goes back to
 * it, and any other is finalized. Binding, stepping and column reads forward to SQLite, and
 * failure codes become sql::Error through database_error.
 */
#include "sql/statement.hpp"

#include <sqlite3.h>

#include <stdexcept>
#include <utility>

#include "sql/connection.hpp"
#include "sql/errors.hpp"
#include "sql/row.hpp"
#include "sql/statement_cache.hpp"

namespace sql {

Statement::Statement(Connection& connection, std::string_view sql) : connection_(&connection) {
  const auto& cache = connection.statements_;
  if (cache) {
    const StatementCache::Kept kept = cache->take(sql);
    stmt_ = kept.stmt;
    names_ = kept.names;
  }
  if (stmt_ != nullptr) {
    cache_ = cache;
  } else {
    const char* tail = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused.
    const int rc = sqlite3_prepare_v3(connection.handle(), sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt_, &tail);
    if (rc != SQLITE_OK) throw database_error(connection.handle(), rc);
    // SQLite reports success with no statement for text that holds only whitespace or comments.
    if (stmt_ == nullptr) throw Error("encountered unexpected or invalid data: empty statement");
    // Kept for its text only when that text is the whole statement.
    if (cache && tail == sql.data() + sql.size()) cache_ = cache;
  }
  if (connection.read_only() && sqlite3_stmt_readonly(stmt_) == 0) {
    // The destructor does not run when a constructor throws, so the statement is given back or
    // finalized here.
    release();
    throw std::logic_error("statement that writes prepared inside a read-only unit of work");
  }
  // Once per prepared statement: a statement taken again from the cache already knows.
  if (names_ == ColumnNames::Unchecked) names_ = column_names_of(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      names_(other.names_),
      cache_(std::move(other.cache_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is given back or finalized before it is overwritten.
    release();
    connection_ = other.connection_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    names_ = other.names_;
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Statement::~Statement() {
  release();
}

void Statement::release() noexcept {
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  if (stmt == nullptr) return;
  // cache_ is set only for a statement whose text the cache can key, so any other statement is
  // finalized.
  if (cache_) {
    cache_->give_back(stmt, names_);
    cache_.reset();
  } else {
    sqlite3_finalize(stmt);
  }
}

void Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) throw database_error(connection_->handle(), rc);
}

Statement& Statement::bind_int64(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLite binds NULL for a null pointer; an empty view that points nowhere is still a text.
  const char* data = value.data() != nullptr ? value.data() : "";
  check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  check_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_blob(int index, std::span<const unsigned char> bytes) {
  // Same for an empty blob: a null pointer would bind NULL.
  if (bytes.data() == nullptr) {
    // Binds a zero-length blob, keeping an empty span distinct from NULL.
    check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));
    return *this;
  }
  check_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is built before the reset, and the reset leaves the statement ready to run again or
  // be given back.
  Error error = database_error(connection_->handle(), rc);
  sqlite3_reset(stmt_);
  throw error;
}

std::int64_t Statement::execute() {
  while (step()) {
  }
  // This is the connection's count of rows changed by the most recent INSERT, UPDATE or DELETE.
  return sqlite3_changes64(connection_->handle());
}

void Statement::reset() noexcept {
  sqlite3_reset(stmt_);
}

Row Statement::row() const {
  return Row(stmt_, names_);
}

int Statement::column_count() const noexcept {
  return sqlite3_column_count(stmt_);
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? std::string(name) : std::string();
}

bool Statement::is_null(int column) const noexcept {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::column_int64(int column) const noexcept {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::column_double(int column) const noexcept {
  return sqlite3_column_double(stmt_, column);
}

std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  // Both NULL and an empty value yield an empty string.
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::vector<unsigned char> Statement::column_blob(int column) const {
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // SQLite gives a null pointer for a NULL value and for a zero-length blob; both yield an empty
  // vector.
  if (data == nullptr) return {};
  return std::vector<unsigned char>(data, data + size);
}

}  // namespace sql
