#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sql/connection.hpp"
#include "sql/error.hpp"
#include "sql/row.hpp"
#include "sql/statement.hpp"
#include "sql/transaction.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::TempDir;

class ConnectionTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string file = (dir / "test.db").string();
};

TEST_F(ConnectionTest, ExecuteRunsEveryStatementOfABatch) {
  sql::Connection conn(file);
  conn.execute(
      "-- leading comment\n"
      "CREATE TABLE t (a INTEGER, b TEXT);\n"
      "INSERT INTO t VALUES (1, 'x'); INSERT INTO t VALUES (2, 'y');\n"
      "-- trailing comment only\n");
  sql::Statement count(conn, "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_int64(0), 2);
}

TEST_F(ConnectionTest, FailuresCarrySqliteCodeAndMessage) {
  sql::Connection conn(file);
  conn.execute("CREATE TABLE t (a INTEGER, b TEXT, UNIQUE(a, b))");
  conn.execute("INSERT INTO t VALUES (1, 'x')");

  struct Case {
    const char* sql;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (1, 'x')", 2067,
       "error returned from database: (code: 2067) UNIQUE constraint failed: t.a, t.b"},
      {"SELECT * FROM missing", 1,
       "error returned from database: (code: 1) no such table: missing"},
      {"SELEC 1", 1, "error returned from database: (code: 1) near \"SELEC\": syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      conn.execute(c.sql);
      FAIL() << "no error";
    } catch (const sql::Error& e) {
      EXPECT_EQ(e.extended_code(), c.code);
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST_F(ConnectionTest, OpeningAMissingDirectoryFails) {
  try {
    sql::Connection conn((dir / "nope" / "x.db").string());
    FAIL() << "opened";
  } catch (const sql::Error& e) {
    EXPECT_EQ(e.extended_code(), 14);
    EXPECT_STREQ(e.what(), "error returned from database: (code: 14) unable to open database file");
  }
}

TEST_F(ConnectionTest, BindsEveryKindOfValueByPosition) {
  sql::Connection conn(file);
  conn.execute("CREATE TABLE v (i INTEGER, r REAL, t TEXT, b BLOB, n INTEGER, o INTEGER)");
  const unsigned char bytes[] = {0, 1, 2, 255};
  sql::Statement insert(conn, "INSERT INTO v VALUES (?, ?, ?, ?, ?, ?)");
  std::string text = "Équipe \"A\"";
  insert.bind_all(std::int64_t{9007199254740993}, 2.5, text);
  text = "changed after binding";  // SQLite keeps its own copy
  insert.bind_blob(4, bytes).bind(5, std::optional<int>()).bind(6, std::optional<int>(7));
  EXPECT_EQ(insert.execute(), 1);
  EXPECT_EQ(conn.changes(), 1);
  EXPECT_EQ(conn.last_insert_rowid(), 1);

  sql::Statement select(conn, "SELECT i, r, t, b, n, o FROM v");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_int64(0), 9007199254740993);
  EXPECT_EQ(select.column_double(1), 2.5);
  EXPECT_EQ(select.column_text(2), "Équipe \"A\"");
  EXPECT_EQ(select.column_blob(3), std::vector<unsigned char>(bytes, bytes + 4));
  EXPECT_TRUE(select.is_null(4));
  EXPECT_EQ(select.column_int64(5), 7);
  EXPECT_EQ(select.column_name(2), "t");
  const sql::Row row = select.row();
  EXPECT_EQ(row.get<std::string>("t"), "Équipe \"A\"");
  EXPECT_EQ(row.get<std::optional<std::int64_t>>("n"), std::nullopt);
  EXPECT_FALSE(select.step());
}

TEST_F(ConnectionTest, EmptyTextsAndBlobsBindAsEmptyValuesNotNull) {
  sql::Connection conn(file);
  conn.execute("CREATE TABLE e (t TEXT NOT NULL, b BLOB NOT NULL)");
  sql::Statement insert(conn, "INSERT INTO e VALUES (?, ?)");
  // A default string_view and an empty span point nowhere: they still mean "empty".
  insert.bind(1, std::string_view()).bind_blob(2, std::span<const unsigned char>());
  EXPECT_EQ(insert.execute(), 1);

  sql::Statement select(conn, "SELECT typeof(t), length(t), typeof(b), length(b) FROM e");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_text(0), "text");
  EXPECT_EQ(select.column_int64(1), 0);
  EXPECT_EQ(select.column_text(2), "blob");
  EXPECT_EQ(select.column_int64(3), 0);
}

TEST_F(ConnectionTest, ParametersAreNeverSpliced) {
  sql::Connection conn(file);
  conn.execute("CREATE TABLE t (name TEXT)");
  const std::string hostile = "x'); DROP TABLE t; --";
  sql::Statement(conn, "INSERT INTO t VALUES (?)").bind(1, hostile).execute();
  sql::Statement select(conn, "SELECT name FROM t");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_text(0), hostile);
}

TEST_F(ConnectionTest, BindingOutOfRangeFails) {
  sql::Connection conn(file);
  sql::Statement s(conn, "SELECT ?");
  EXPECT_THROW(s.bind(2, 1), sql::Error);
}

TEST_F(ConnectionTest, TransactionCommitsOrRollsBack) {
  sql::Connection conn(file);
  conn.execute("CREATE TABLE t (a INTEGER)");
  {
    sql::Transaction tx(conn);
    EXPECT_TRUE(conn.in_transaction());
    conn.execute("INSERT INTO t VALUES (1)");
    tx.commit();
  }
  {
    sql::Transaction tx(conn);
    conn.execute("INSERT INTO t VALUES (2)");
  }  // no commit: rolled back
  try {
    sql::Transaction tx(conn);
    conn.execute("INSERT INTO t VALUES (3)");
    throw std::runtime_error("unwind");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(conn.in_transaction());
  sql::Statement select(conn, "SELECT group_concat(a) FROM t");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_text(0), "1");
}

TEST_F(ConnectionTest, ImmediateTransactionHoldsTheWriteLock) {
  sql::Connection first(file);
  first.execute("PRAGMA journal_mode = WAL; CREATE TABLE t (a INTEGER)");
  sql::Connection second(file);
  second.set_busy_timeout(std::chrono::milliseconds(0));

  sql::Transaction tx(first);
  // A second writer cannot even begin while the first holds the lock.
  try {
    sql::Transaction other(second);
    FAIL() << "second transaction began";
  } catch (const sql::Error& e) {
    EXPECT_EQ(e.extended_code(), 5);
    EXPECT_STREQ(e.what(), "error returned from database: (code: 5) database is locked");
  }
  // Readers are not blocked in WAL mode.
  sql::Statement read(second, "SELECT COUNT(*) FROM t");
  EXPECT_TRUE(read.step());
  tx.commit();
  sql::Transaction now_free(second);
  now_free.commit();
}

// Alive while it answers a query; not once moved from, nor when its queries no longer run.
TEST_F(ConnectionTest, IsAliveOnlyWhileItAnswers) {
  sql::Connection conn(file);
  EXPECT_TRUE(conn.is_alive());
  sql::Connection moved(std::move(conn));
  EXPECT_TRUE(moved.is_alive());
  EXPECT_FALSE(conn.is_alive());  // NOLINT(bugprone-use-after-move): moved from on purpose
  // Every statement interrupted from its first step on: the connection no longer answers.
  sqlite3_progress_handler(
      moved.handle(), 1, [](void*) { return 1; }, nullptr);
  EXPECT_FALSE(moved.is_alive());
  sqlite3_progress_handler(moved.handle(), 0, nullptr, nullptr);
  EXPECT_TRUE(moved.is_alive());
}

// A statement is kept by its connection once done and taken again for the same text: it
// starts as a fresh one would (no row read yet, every parameter NULL), one in use is never
// lent twice, and the refusals of a fresh one still hold.
TEST_F(ConnectionTest, StatementsAreReusedAsFreshOnes) {
  sql::Connection conn(file);
  conn.execute("CREATE TABLE t (a INTEGER, b TEXT); INSERT INTO t VALUES (1, 'x'), (2, 'y')");
  const std::string select = "SELECT a FROM t WHERE ?1 IS NULL OR a = ?1 ORDER BY a";
  sqlite3_stmt* first = nullptr;
  {
    sql::Statement s(conn, select);
    first = s.handle();
    s.bind(1, 2);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.column_int64(0), 2);
  }
  {
    sql::Statement again(conn, select);
    EXPECT_EQ(again.handle(), first);
    // Left mid-way, with a value bound: the next user neither sees the binding nor the row.
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.column_int64(0), 1);
    sql::Statement beside(conn, select);
    EXPECT_NE(beside.handle(), first);
    ASSERT_TRUE(beside.step());
    EXPECT_EQ(beside.column_int64(0), 1);
  }
  {
    sql::Statement third(conn, select);
    ASSERT_TRUE(third.step());
    EXPECT_EQ(third.column_int64(0), 1);
    ASSERT_TRUE(third.step());
    EXPECT_EQ(third.column_int64(0), 2);
    EXPECT_FALSE(third.step());
  }

  const std::string insert = "INSERT INTO t (a) VALUES (?)";
  sql::Statement(conn, insert).bind(1, 3).execute();
  conn.set_read_only(true);
  EXPECT_THROW(sql::Statement(conn, insert), std::logic_error);
  conn.set_read_only(false);
  sql::Statement(conn, insert).bind(1, 4).execute();

  // A kept statement follows a change of the schema.
  sql::Statement(conn, "SELECT * FROM t").step();
  conn.execute("ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 7");
  sql::Statement all(conn, "SELECT * FROM t");
  ASSERT_TRUE(all.step());
  EXPECT_EQ(all.column_count(), 3);
  EXPECT_EQ(all.column_int64(2), 7);
}

// A statement kept past its connection's end holds the database open until it goes, then is
// finalized and lets the close happen, in every build. In WAL mode the close of the last
// connection removes the log: its file shows whether the database is still open.
TEST_F(ConnectionTest, AStatementMayOutliveItsConnection) {
  const std::filesystem::path wal = file + "-wal";
  std::optional<sql::Statement> kept;
  {
    sql::Connection conn(file);
    conn.execute("PRAGMA journal_mode = WAL; CREATE TABLE t (a INTEGER)");
    sql::Statement(conn, "SELECT 1").step();  // one kept by the connection
    kept.emplace(conn, "SELECT 1");
    ASSERT_TRUE(std::filesystem::exists(wal));
  }
  EXPECT_TRUE(std::filesystem::exists(wal)) << "closed while a statement was still lent";
  kept.reset();  // finalized, not handed to the connection that is gone
  EXPECT_FALSE(std::filesystem::exists(wal)) << "the statement kept the database open";
}

// Columns are found by name in any order, again and again.
TEST_F(ConnectionTest, ColumnsAreFoundByNameInAnyOrder) {
  sql::Connection conn(file);
  sql::Statement s(conn, "SELECT 1 AS un, 2 AS deux, 3 AS trois");
  ASSERT_TRUE(s.step());
  const sql::Row row = s.row();
  const std::pair<const char*, int> lookups[] = {{"un", 0}, {"deux", 1}, {"trois", 2}, {"trois", 2},
                                                 {"un", 0}, {"deux", 1}, {"deux", 1},  {"un", 0}};
  for (const auto& [name, index] : lookups) {
    EXPECT_EQ(row.find_column(name), index) << name;
    EXPECT_EQ(row.get<std::int64_t>(name), index + 1) << name;
  }
  EXPECT_EQ(row.find_column("quatre"), std::nullopt);
  EXPECT_EQ(row.find_column("tro"), std::nullopt);
  EXPECT_EQ(row.find_column("troisx"), std::nullopt);
}

// Two columns of one name: looking that name up is refused in every build, whether the
// statement was just prepared or taken again from the connection's cache (kept there by a
// statement or by execute()); the other names are still found.
TEST_F(ConnectionTest, ANameTwoColumnsShareIsRefused) {
  constexpr std::string_view query = "SELECT 1 AS a, 2 AS b, 3 AS a";
  for (const bool kept_by_execute : {false, true}) {
    sql::Connection conn(file);
    if (kept_by_execute) conn.execute(query);
    for (int run = 0; run < 2; ++run) {
      sql::Statement s(conn, query);
      ASSERT_TRUE(s.step());
      const sql::Row row = s.row();
      EXPECT_EQ(row.get<std::int64_t>("b"), 2);
      EXPECT_THROW(row.get<std::int64_t>("a"), std::logic_error) << kept_by_execute << run;
      EXPECT_THROW(row.find_column("a"), std::logic_error) << kept_by_execute << run;
      EXPECT_EQ(row.get_at<std::int64_t>(2), 3);
    }
  }
}

}  // namespace
