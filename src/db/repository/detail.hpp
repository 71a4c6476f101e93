#pragma once

// What every repository function shares: running its one statement and reading the rows.
// Failures of the SQL layer (statement, constraint, decoding) leave as sql::Error; the handler
// frame maps them to their answer, once.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/app_error.hpp"
#include "sql/errors.hpp"
#include "sql/row.hpp"
#include "sql/statement.hpp"

namespace db::repository::detail {

// Prepares `query` on `conn` and binds `args` from position 1.
template <class... Args>
sql::Statement prepare(sql::Connection& conn, std::string_view query, const Args&... args) {
  sql::Statement statement(conn, query);
  statement.bind_all(args...);
  return statement;
}

// The first row read by T::from_row, or none.
template <class T>
std::optional<T> fetch_optional(sql::Statement& statement) {
  if (!statement.step()) return std::nullopt;
  return T::from_row(statement.row());
}

// Every row read by T::from_row, in the statement's order.
template <class T>
std::vector<T> fetch_all(sql::Statement& statement) {
  std::vector<T> rows;
  while (statement.step()) rows.push_back(T::from_row(statement.row()));
  return rows;
}

// The first column of the one row the query must return.
template <class T>
T fetch_scalar(sql::Statement& statement) {
  if (!statement.step()) throw sql::row_not_found();
  return statement.row().get_at<T>(0);
}

// Changes rows; AppError::not_found(what) when none was touched.
inline void expect_changed(sql::Statement& statement, const std::string& what) {
  if (statement.execute() == 0) throw models::AppError::not_found(what);
}

// The optional's debug form, as spans and messages show it: None, Some(7).
template <class T>
std::string debug_optional(const std::optional<T>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

}  // namespace db::repository::detail
