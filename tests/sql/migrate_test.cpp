/*
 * Exercises sql::run_migrations against a database file that is new for each test. Migrations are
 * applied in version order, each is recorded with its checksum and timing in the migrations table,
 * and a second run applies nothing. The fixture opens the connection on a file in a temporary
 * directory, so every test starts empty. scalar reads the first column of a query's first row, and
 * error_of turns a thrown sql::Error into its message so that refusals compare as text. Later
 * tests tamper with recorded rows to check that partial, unknown or modified migrations stop the
 * run.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "sql/connection.hpp"
#include "sql/error.hpp"
#include "sql/migrate.hpp"
#include "sql/statement.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::TempDir;

// Migration 3 inserts into the table that migration 1 creates, so it only succeeds once 1 has been
// applied.
std::vector<sql::Migration> three() {
  return {
      sql::Migration(1, "first", "CREATE TABLE a (id INTEGER PRIMARY KEY);"),
      sql::Migration(2, "second",
                     "CREATE TABLE b (id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id));"),
      sql::Migration(3, "third", "INSERT INTO a (id) VALUES (1);"),
  };
}

// When the query yields no row, the test fails and the query text is shown in the report.
std::int64_t scalar(sql::Connection& conn, const std::string& query) {
  sql::Statement s(conn, query);
  EXPECT_TRUE(s.step()) << query;
  return s.column_int64(0);
}

// Returning "no error" on success lets every outcome, success or refusal, be compared as one
// string.
std::string error_of(sql::Connection& conn, const std::vector<sql::Migration>& list) {
  try {
    sql::run_migrations(conn, list);
  } catch (const sql::Error& e) {
    return e.what();
  }
  return "no error";
}

class MigrateTest : public ::testing::Test {
 protected:
  TempDir dir;
  sql::Connection conn{(dir / "m.db").string()};
};

TEST_F(MigrateTest, Sha384OfKnownText) {
  const auto digest = sql::sha384("abc");
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  EXPECT_EQ(hex,
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
            "8086072ba1e7cc2358baeca134c825a7");
}

TEST_F(MigrateTest, AppliesInOrderOnceAndRecordsEach) {
  auto list = three();
  std::swap(list[0], list[2]);  // carried order does not matter
  // The versions come back sorted ascending whatever the list order. The second run finds all
  // three recorded and returns an empty list.
  EXPECT_EQ(sql::run_migrations(conn, list), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(sql::run_migrations(conn, list), std::vector<std::int64_t>{});
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM a"), 1);

  sql::Statement rows(conn,
                      "SELECT version, description, success, length(checksum), execution_time, "
                      "installed_on IS NOT NULL FROM _korvane_migrations ORDER BY version");
  const auto carried = three();
  for (const auto& m : carried) {
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.column_int64(0), m.version);
    EXPECT_EQ(rows.column_text(1), m.description);
    EXPECT_EQ(rows.column_int64(2), 1);
    // A SHA-384 digest is 48 bytes, so each row stores the full digest as its checksum.
    EXPECT_EQ(rows.column_int64(3), 48);
    EXPECT_GE(rows.column_int64(4), 0);  // measured, no longer -1
    EXPECT_EQ(rows.column_int64(5), 1);
  }
  EXPECT_FALSE(rows.step());
}

TEST_F(MigrateTest, AppliesOnlyWhatIsMissing) {
  auto list = three();
  // Only version 1 is applied here, so running the full list afterwards adds just 2 and 3.
  sql::run_migrations(conn, std::vector<sql::Migration>(list.begin(), list.begin() + 1));
  EXPECT_EQ(sql::run_migrations(conn, list), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(MigrateTest, RefusesAPartiallyAppliedMigration) {
  sql::run_migrations(conn, three());
  // Versions 2 and 3 are both marked as failed, and the error names 2, the lowest of them.
  conn.execute("UPDATE _korvane_migrations SET success = false WHERE version IN (2, 3)");
  EXPECT_EQ(
      error_of(conn, three()),
      "migration 2 is partially applied; fix and remove row from `_korvane_migrations` table");
}

TEST_F(MigrateTest, RefusesARecordedVersionItDoesNotCarryBeforeApplyingAnything) {
  auto list = three();
  sql::run_migrations(conn, std::vector<sql::Migration>(list.begin(), list.begin() + 1));
  conn.execute(
      "INSERT INTO _korvane_migrations (version, description, success, checksum, execution_time) "
      "VALUES (10, 'future', true, x'00', 1)");
  // Version 10 is recorded but is not in the list, so the run must refuse before it applies the
  // pending version 2; table b must therefore not exist afterwards.
  EXPECT_EQ(error_of(conn, list),
            "migration 10 was previously applied but is missing in the resolved migrations");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'b'"), 0);
}

TEST_F(MigrateTest, RefusesAModifiedMigrationAndStopsThere) {
  auto list = three();
  sql::run_migrations(conn, std::vector<sql::Migration>(list.begin(), list.begin() + 2));
  auto changed = three();
  // Keeping the version and description but changing the SQL changes the checksum, and that alone
  // is enough for a refusal.
  changed[1] = sql::Migration(2, "second", "CREATE TABLE b (id INTEGER PRIMARY KEY);");
  EXPECT_EQ(error_of(conn, changed), "migration 2 was previously applied but has been modified");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM a"), 0);  // 3 not applied

  // A checksum of another length is a change too.
  conn.execute("UPDATE _korvane_migrations SET checksum = x'00' WHERE version = 1");
  EXPECT_EQ(error_of(conn, list), "migration 1 was previously applied but has been modified");
}

// Migration 2 creates table c and then fails. Its own table must be rolled back, only version 1
// stays recorded, 3 is never run, and the connection is left outside any transaction.
TEST_F(MigrateTest, AFailingMigrationLeavesNothingOfItself) {
  std::vector<sql::Migration> list = {
      sql::Migration(1, "first", "CREATE TABLE a (id INTEGER PRIMARY KEY);"),
      sql::Migration(2, "broken", "CREATE TABLE c (x INTEGER); INSERT INTO nowhere VALUES (1);"),
      sql::Migration(3, "third", "INSERT INTO a (id) VALUES (1);"),
  };
  EXPECT_EQ(error_of(conn, list),
            "while executing migrations: error returned from database: (code: 1) no such table: "
            "nowhere");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'c'"), 0);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM _korvane_migrations"), 1);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM a"), 0);
  EXPECT_FALSE(conn.in_transaction());
}

// With foreign keys enforced, dropping p would delete its rows and cascade to c. The directive on
// the first line sets foreign_keys_off, so the rebuild runs without enforcement and child row 10
// survives.
TEST_F(MigrateTest, ForeignKeysOffDirectiveProtectsChildRowsDuringARebuild) {
  conn.execute("PRAGMA foreign_keys = ON");
  std::vector<sql::Migration> list = {
      sql::Migration(1, "parents",
                     "CREATE TABLE p (id INTEGER PRIMARY KEY, v TEXT);"
                     "CREATE TABLE c (id INTEGER PRIMARY KEY, "
                     "p_id INTEGER NOT NULL REFERENCES p(id) ON DELETE CASCADE);"
                     "INSERT INTO p VALUES (1, 'x'); INSERT INTO c VALUES (10, 1);"),
  };
  sql::run_migrations(conn, list);
  list.emplace_back(2, "rebuild",
                    "-- migrate: foreign_keys off\n"
                    "CREATE TABLE p2 (id INTEGER PRIMARY KEY, v TEXT NOT NULL);"
                    "INSERT INTO p2 SELECT * FROM p; DROP TABLE p; ALTER TABLE p2 RENAME TO p;");
  // The flag is read from the SQL text when the Migration is built, and only the migration that
  // begins with the directive gets it.
  EXPECT_TRUE(list[1].foreign_keys_off);
  EXPECT_FALSE(list[0].foreign_keys_off);
  sql::run_migrations(conn, list);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM c"), 1);
  // Enforcement is back on after the migration, and the delete that follows shows the cascade
  // applies to the rebuilt p.
  EXPECT_EQ(scalar(conn, "PRAGMA foreign_keys"), 1);
  conn.execute("DELETE FROM p WHERE id = 1");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM c"), 0);  // cascade works on the rebuilt table
}

// The rebuild copies no rows into the new p, which leaves c row 10 without its parent. The foreign
// key check after the migration catches this, the migration rolls back so p keeps its one row, and
// enforcement is restored even though the migration failed.
TEST_F(MigrateTest, ForeignKeyViolationsLeftByARebuildFailIt) {
  conn.execute("PRAGMA foreign_keys = ON");
  std::vector<sql::Migration> list = {
      sql::Migration(1, "parents",
                     "CREATE TABLE p (id INTEGER PRIMARY KEY);"
                     "CREATE TABLE c (id INTEGER PRIMARY KEY, p_id INTEGER REFERENCES p(id));"
                     "INSERT INTO p VALUES (1); INSERT INTO c VALUES (10, 1);"),
      sql::Migration(2, "lossy rebuild",
                     "-- migrate: foreign_keys off\n"
                     "CREATE TABLE p2 (id INTEGER PRIMARY KEY); DROP TABLE p;"
                     "ALTER TABLE p2 RENAME TO p;"),
  };
  EXPECT_EQ(error_of(conn, list),
            "while executing migrations: foreign key check failed after migration 2: c row 10 "
            "references missing p");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM p"), 1);  // rolled back
  EXPECT_EQ(scalar(conn, "PRAGMA foreign_keys"), 1);
}

}  // namespace
