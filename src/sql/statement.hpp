#pragma once

// A prepared statement with positional parameters (1-based, as SQLite counts them).
//
// Rows are read through sql::Row (sql/row.hpp), which decodes the current row by column name;
// Statement::row() builds it from the statement's raw handle and whether the result's column
// names are distinct, learnt once per prepared statement (the connection's cache keeps it).

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/row.hpp"

struct sqlite3_stmt;

namespace sql {

class Connection;
class StatementCache;

class Statement {
 public:
  // Prepares the first statement of `sql` on `connection`. Throws sql::Error.
  Statement(Connection& connection, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding. Integers of every width bind as SQLite integers; texts are copied by SQLite, so
  // the argument need not outlive the call. Throws sql::Error (position out of range).
  template <std::integral T>
  requires(!std::same_as<T, bool>) Statement& bind(int index, T value) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  Statement& bind(int index, bool value) { return bind_int64(index, value ? 1 : 0); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullopt_t);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }
  Statement& bind_blob(int index, std::span<const unsigned char> bytes);

  // Binds every argument in order, from position 1.
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Advances to the next row: true when one is there, false when the statement is done.
  // Throws sql::Error.
  bool step();
  // Steps to completion and answers the number of rows it changed. Throws sql::Error.
  std::int64_t execute();
  // Makes the statement runnable again; bindings are kept.
  void reset() noexcept;

  // The current row (valid until the next step or reset), decoded by column name.
  Row row() const;

  // Raw access to the current row by position (0-based), for counts and bookkeeping.
  int column_count() const noexcept;
  std::string column_name(int column) const;
  bool is_null(int column) const noexcept;
  std::int64_t column_int64(int column) const noexcept;
  double column_double(int column) const noexcept;
  std::string column_text(int column) const;
  std::vector<unsigned char> column_blob(int column) const;

  sqlite3_stmt* handle() const noexcept { return stmt_; }
  Connection& connection() const noexcept { return *connection_; }

 private:
  Statement& bind_int64(int index, std::int64_t value);
  void check_bind(int rc);
  void release() noexcept;

  Connection* connection_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  ColumnNames names_ = ColumnNames::Unchecked;
  // Where the statement goes back when done; none for one that is not kept (a text holding
  // more than one statement).
  std::shared_ptr<StatementCache> cache_;
};

}  // namespace sql
