#pragma once

// Schema migrations: each (version, description, SQL text) is applied once, in ascending
// version, inside a transaction of its own, and recorded with the SHA-384 digest of its text
// in a bookkeeping table of the same database. A recorded migration is never run again, and
// one whose text has changed since it was recorded is refused.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/connection.hpp"

namespace sql {

// The bookkeeping table: one row per applied migration.
inline constexpr std::string_view kMigrationsTable = "_korvane_migrations";

// A migration whose text holds this line runs with foreign keys switched off around its
// transaction (SQLite ignores that switch inside one), then checks the foreign keys before it
// commits. Rebuilding a table that others reference needs it: dropping the old table with
// foreign keys on would cascade into every child row.
inline constexpr std::string_view kForeignKeysOffDirective = "-- migrate: foreign_keys off";

using Checksum = std::array<unsigned char, 48>;

// SHA-384 of the bytes.
Checksum sha384(std::string_view bytes);

struct Migration {
  Migration(std::int64_t version, std::string description, std::string sql);

  std::int64_t version;
  std::string description;
  std::string sql;
  Checksum checksum;
  bool foreign_keys_off;
};

// Brings the database up to date on `connection` and answers the versions it applied. Throws
// sql::Error with the refusal's text, or "while executing migrations: {}" around the failure
// of a statement; the migrations applied before a failure stay applied and recorded.
std::vector<std::int64_t> run_migrations(Connection& connection,
                                         std::span<const Migration> migrations);

}  // namespace sql
