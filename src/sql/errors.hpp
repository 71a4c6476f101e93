#pragma once

// The display texts of the SQL access layer's failures. Every failure leaves this layer as a
// sql::Error whose what() is one of these texts, so that the log line after
// "Erreur de base de données : " reads the same whatever went wrong.

#include <string_view>

#include "sql/error.hpp"
#include "sql/row.hpp"  // row_not_found() and the decoding texts

struct sqlite3;

namespace sql {

// SQLite refused something: "error returned from database: (code: {}) {}", SQLite's extended
// result code and its own message for the connection (or the generic text of `rc` when there
// is no connection to ask).
Error database_error(sqlite3* db, int rc);

// The database file (or its directory) could not be reached: "error communicating with
// database: {}".
Error io_error(std::string_view reason);

// The connection address or its options are not acceptable: "error with configuration: {}".
Error configuration_error(std::string_view reason);

// The pool's waiting time ran out.
Error pool_timed_out();

// The pool was closed before the caller got a connection.
Error pool_closed();

}  // namespace sql
