#include <gtest/gtest.h>

#include "sql/error.hpp"
#include "sql/options.hpp"
#include "sql/statement.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(ConnectOptionsTest, ReadsAddresses) {
  struct Case {
    const char* address;
    const char* filename;
    bool in_memory;
    bool read_only;
  };
  const Case cases[] = {
      {"sqlite:data/tournoi.db", "data/tournoi.db", false, false},
      {"sqlite://data/tournoi.db", "data/tournoi.db", false, false},
      {"sqlite:tournoi.db", "tournoi.db", false, false},
      {"sqlite::memory:", ":memory:", true, false},
      {"sqlite:mon%20tournoi.db", "mon tournoi.db", false, false},
      {"sqlite:a+b%zz.db", "a+b%zz.db", false, false},
      {"sqlite:%C3%A9t%C3%A9.db", "été.db", false, false},
      {"sqlite:x.db?mode=ro", "x.db", false, true},
      {"sqlite:x.db?mode=memory", "x.db", true, false},
      {"sqlite:x.db?cache=shared&mode=rwc", "x.db", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto options = sql::ConnectOptions::parse(c.address);
    EXPECT_EQ(options.filename, c.filename);
    EXPECT_EQ(options.in_memory, c.in_memory);
    EXPECT_EQ(options.read_only, c.read_only);
  }
}

TEST(ConnectOptionsTest, RefusesWhatItDoesNotUnderstand) {
  struct Case {
    const char* address;
    const char* text;
  };
  // Unknown parameters and values are refused by name. UTF-8 indexes count bytes of the decoded
  // name: in x%FF the byte 0xFF sits at index 1, after x, and in %E2%82x the x cannot continue the
  // two decoded bytes that start at index 0.
  const Case cases[] = {
      {"sqlite:x.db?foo=1",
       "error with configuration: unknown query parameter `foo` while parsing connection URL"},
      {"sqlite:x.db?mode=rw&journal=wal",
       "error with configuration: unknown query parameter `journal` while parsing connection URL"},
      {"sqlite:x.db?mode=fast", "error with configuration: unknown value \"fast\" for `mode`"},
      {"sqlite:x.db?cache=none", "error with configuration: unknown value \"none\" for `cache`"},
      {"sqlite:x%FF.db",
       "error with configuration: invalid utf-8 sequence of 1 bytes from index 1"},
      {"sqlite:x%C3", "error with configuration: incomplete utf-8 byte sequence from index 1"},
      {"sqlite:%E2%82x",
       "error with configuration: invalid utf-8 sequence of 2 bytes from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    try {
      sql::ConnectOptions::parse(c.address);
      FAIL() << "accepted";
    } catch (const sql::Error& e) {
      EXPECT_STREQ(e.what(), c.text);
      // These errors come from parsing rather than from the database, so they carry no extended
      // code.
      EXPECT_EQ(e.extended_code(), 0);
    }
  }
}

TEST(ConnectOptionsTest, PragmasRunInOrderAsOneBatch) {
  sql::ConnectOptions options;
  options.pragma("journal_mode", "WAL")
      .pragma("foreign_keys", "ON")
      .pragma("journal_mode", "DELETE");
  // Setting journal_mode twice keeps its first position but takes the last value, DELETE. Each
  // statement ends with a semicolon and a space.
  EXPECT_EQ(options.pragma_batch(), "PRAGMA journal_mode = DELETE; PRAGMA foreign_keys = ON; ");
}

TEST(ConnectOptionsTest, OpensWithItsSettings) {
  test_support::TempDir dir;
  auto options = sql::ConnectOptions::parse("sqlite:" + (dir / "x.db").string());
  // Without create_if_missing, opening a file that does not exist yet fails, as the next test
  // shows.
  options.create_if_missing = true;
  options.busy_timeout = std::chrono::milliseconds(1234);
  options.pragma("foreign_keys", "ON").pragma("cache_size", "-2048");
  auto conn = options.open();
  const std::pair<const char*, std::int64_t> expected[] = {
      {"PRAGMA busy_timeout", 1234}, {"PRAGMA foreign_keys", 1}, {"PRAGMA cache_size", -2048}};
  for (const auto& [query, value] : expected) {
    sql::Statement s(conn, query);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.column_int64(0), value) << query;
  }
}

TEST(ConnectOptionsTest, MissingFileWithoutCreateFails) {
  test_support::TempDir dir;
  auto options = sql::ConnectOptions::parse("sqlite:" + (dir / "absent.db").string());
  EXPECT_THROW(options.open(), sql::Error);
}

TEST(ConnectOptionsTest, AFailingPragmaFailsTheOpening) {
  test_support::TempDir dir;
  auto options = sql::ConnectOptions::parse("sqlite:" + (dir / "x.db").string());
  options.create_if_missing = true;
  // The value goes into the batch text exactly as given, so this text makes the statement fail and
  // open throws instead of returning a connection.
  options.pragma("journal_mode", "'; DROP");
  EXPECT_THROW(options.open(), sql::Error);
}

}  // namespace
