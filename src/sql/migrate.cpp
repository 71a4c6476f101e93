/*
 * Applies schema migrations on one connection. run_migrations first creates the bookkeeping table
 * if needed. It then refuses to go on when a row is marked unsuccessful, when a recorded version
 * is absent from the given list, or when its stored digest differs from the text's. It applies the
 * rest in ascending version. apply runs each migration's SQL and its bookkeeping INSERT in one
 * Transaction, then stores the elapsed nanoseconds with a separate UPDATE. The Migration
 * constructor computes the checksum and the directive flag from the text once.
 */
#include "sql/migrate.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "sql/errors.hpp"
#include "sql/statement.hpp"
#include "sql/transaction.hpp"

namespace sql {

namespace {

// The extended code is kept, so a caller can still tell a UNIQUE failure (2067) from other
// failures after the prefix is added.
Error wrap(const Error& e) {
  return Error(fmt::format("while executing migrations: {}", e.what()), e.extended_code());
}

// Trailing CR and spaces are trimmed from each line, so the directive matches with Unix or Windows
// line endings; leading spaces or other text on the line prevent a match. For "x;\n-- migrate:
// foreign_keys off \r\n" the second line trims to the directive.
bool has_directive(std::string_view sql) {
  std::size_t start = 0;
  while (start <= sql.size()) {
    const auto end = sql.find('\n', start);
    std::string_view line =
        sql.substr(start, end == std::string_view::npos ? sql.npos : end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line == kForeignKeysOffDirective) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// Rows that break a foreign key, as "table rowid -> parent" texts.
std::vector<std::string> foreign_key_violations(Connection& connection) {
  std::vector<std::string> found;
  Statement check(connection, "PRAGMA foreign_key_check");
  while (check.step()) {
    found.push_back(fmt::format("{} row {} references missing {}", check.column_text(0),
                                check.column_int64(1), check.column_text(2)));
  }
  return found;
}

void apply(Connection& connection, const Migration& migration) {
  // Timing starts before the transaction, so the recorded time includes BEGIN, the foreign key
  // check and COMMIT.
  const auto started = std::chrono::steady_clock::now();
  {
    Transaction transaction(connection);
    connection.execute(migration.sql);
    // The check runs inside the transaction, so a violation throws before commit() is reached.
    if (migration.foreign_keys_off) {
      const auto violations = foreign_key_violations(connection);
      if (!violations.empty()) {
        throw Error(fmt::format("foreign key check failed after migration {}: {}",
                                migration.version, violations.front()));
      }
    }
    // The row is inserted with success TRUE and execution_time -1 inside the same transaction, so
    // it commits together with the schema change.
    Statement record(connection, fmt::format("INSERT INTO {} (version, description, success, "
                                             "checksum, execution_time) VALUES (?, ?, TRUE, ?, -1)",
                                             kMigrationsTable));
    record.bind(1, migration.version).bind(2, migration.description);
    record.bind_blob(3, migration.checksum);
    record.execute();
    transaction.commit();
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);
  // This runs after the commit, outside any transaction; if it fails, the migration stays recorded
  // with -1 as its time.
  Statement timing(connection, fmt::format("UPDATE {} SET execution_time = ? WHERE version = ?",
                                           kMigrationsTable));
  timing.bind_all(static_cast<std::int64_t>(elapsed.count()), migration.version).execute();
}

}  // namespace

// EVP_Digest writes into the 48-byte array; a failure or a reported length other than 48 throws.
Checksum sha384(std::string_view bytes) {
  Checksum digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha384(), nullptr) != 1 ||
      size != digest.size()) {
    throw Error("encountered unexpected or invalid data: SHA-384 digest failed");
  }
  return digest;
}

// Members initialize in declaration order, so checksum and foreign_keys_off read the member sql
// after it has taken the moved text.
Migration::Migration(std::int64_t version_, std::string description_, std::string sql_)
    : version(version_),
      description(std::move(description_)),
      sql(std::move(sql_)),
      checksum(sha384(sql)),
      foreign_keys_off(has_directive(sql)) {}

std::vector<std::int64_t> run_migrations(Connection& connection,
                                         std::span<const Migration> migrations) {
  std::vector<std::int64_t> applied;
  // A failing bookkeeping statement is reported like a failing migration.
  const auto guarded = [](auto&& action) {
    try {
      return action();
    } catch (const Error& e) {
      throw wrap(e);
    }
  };

  guarded([&] {
    connection.execute(
        fmt::format("CREATE TABLE IF NOT EXISTS {} (\n"
                    "    version BIGINT PRIMARY KEY,\n"
                    "    description TEXT NOT NULL,\n"
                    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                    "    success BOOLEAN NOT NULL,\n"
                    "    checksum BLOB NOT NULL,\n"
                    "    execution_time BIGINT NOT NULL\n"
                    ")",
                    kMigrationsTable));
  });

  // A row with success false blocks every later run until it is removed by hand.
  const auto dirty = guarded([&]() -> std::optional<std::int64_t> {
    Statement query(connection, fmt::format("SELECT version FROM {} WHERE success = false "
                                            "ORDER BY version LIMIT 1",
                                            kMigrationsTable));
    if (query.step()) return query.column_int64(0);
    return std::nullopt;
  });
  if (dirty) {
    throw Error(fmt::format("migration {} is partially applied; fix and remove row from `{}` table",
                            *dirty, kMigrationsTable));
  }

  const auto recorded = guarded([&] {
    // std::map keeps the recorded versions sorted and unique, so each one can be looked up by
    // version below.
    std::map<std::int64_t, std::vector<unsigned char>> rows;
    Statement query(connection, fmt::format("SELECT version, checksum FROM {} ORDER BY version",
                                            kMigrationsTable));
    while (query.step()) rows.emplace(query.column_int64(0), query.column_blob(1));
    return rows;
  });

  // A recorded version that the list lacks is refused before any migration runs.
  for (const auto& [version, checksum] : recorded) {
    const bool carried = std::any_of(migrations.begin(), migrations.end(),
                                     [v = version](const Migration& m) { return m.version == v; });
    if (!carried) {
      throw Error(fmt::format(
          "migration {} was previously applied but is missing in the resolved migrations",
          version));
    }
  }

  std::vector<const Migration*> ordered;
  for (const auto& m : migrations) ordered.push_back(&m);
  // stable_sort keeps equal versions in their given order. A second migration with an already used
  // version is not in the recorded snapshot, so its SQL runs and its INSERT then fails on the
  // primary key.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Migration* a, const Migration* b) { return a->version < b->version; });

  for (const Migration* migration : ordered) {
    if (const auto it = recorded.find(migration->version); it != recorded.end()) {
      // std::equal over both ranges also compares their lengths, so a stored blob of another size
      // counts as modified.
      if (!std::equal(it->second.begin(), it->second.end(), migration->checksum.begin(),
                      migration->checksum.end())) {
        throw Error(fmt::format("migration {} was previously applied but has been modified",
                                migration->version));
      }
      continue;
    }
    guarded([&] {
      if (migration->foreign_keys_off) connection.execute("PRAGMA foreign_keys = OFF");
      std::optional<Error> failure;
      try {
        apply(connection, *migration);
      } catch (const Error& e) {
        failure = e;
      }
      // Switched back on whatever happened: the connection goes back to the pool afterwards.
      if (migration->foreign_keys_off) connection.execute("PRAGMA foreign_keys = ON");
      if (failure) throw *failure;
    });
    // A version is appended only after it succeeds; a later failure throws past the return, so the
    // caller gets no list at all.
    applied.push_back(migration->version);
  }
  return applied;
}

}  // namespace sql
