#pragma once

// Runs one operation of several statements in one write transaction taken from the pool.

#include <optional>
#include <type_traits>
#include <utility>

#include "models/app_error.hpp"
#include "sql/error.hpp"
#include "sql/pool.hpp"
#include "sql/transaction.hpp"

namespace services::detail {

// A pooled connection, the pool's failure as AppError::database.
inline sql::Pool::Handle connexion(sql::Pool& pool) {
  try {
    return pool.acquire();
  } catch (const sql::Error& e) {
    throw models::AppError::database(e.what());
  }
}

// BEGIN IMMEDIATE, `operation(connection)`, COMMIT. Not reentrant: `operation` works on the
// connection it is given and never calls en_transaction again. Any exception rolls everything back;
// the SQL layer's own failures (no connection, BEGIN or COMMIT refused) become AppError::database.
template <class F>
auto en_transaction(sql::Pool& pool, F&& operation) -> std::invoke_result_t<F&, sql::Connection&> {
  // The connection first, then the pool's write turn (taken by the transaction): whoever holds
  // the turn already has its connection, so waiting for one never blocks the others' turns.
  sql::Pool::Handle handle = connexion(pool);
  std::optional<sql::Transaction> tx;
  try {
    tx.emplace(std::move(handle));
  } catch (const sql::Error& e) {
    throw models::AppError::database(e.what());
  }
  auto valider = [&] {
    try {
      tx->commit();
    } catch (const sql::Error& e) {
      throw models::AppError::database(e.what());
    }
  };
  if constexpr (std::is_void_v<std::invoke_result_t<F&, sql::Connection&>>) {
    operation(tx->connection());
    valider();
  } else {
    auto resultat = operation(tx->connection());
    valider();
    return resultat;
  }
}

}  // namespace services::detail
