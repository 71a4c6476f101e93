/*
 * Builds every sql::Error of this layer with its fixed English prefix. Only database_error carries
 * a SQLite code; the others leave it 0.
 */
#include "sql/errors.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace sql {

Error database_error(sqlite3* db, int rc) {
  // Without a connection there is no per-connection error state to ask, so the passed rc serves as
  // the code and sqlite3_errstr supplies its generic text.
  const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(fmt::format("error returned from database: (code: {}) {}", code, message), code);
}

Error io_error(std::string_view reason) {
  return Error(fmt::format("error communicating with database: {}", reason));
}

Error configuration_error(std::string_view reason) {
  return Error(fmt::format("error with configuration: {}", reason));
}

Error pool_timed_out() {
  return Error("pool timed out while waiting for an open connection");
}

Error pool_closed() {
  return Error("attempted to acquire a connection on a closed pool");
}

}  // namespace sql
