#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "db/database.hpp"
#include "sql/error.hpp"
#include "sql/migrate.hpp"
#include "support.hpp"
#include "support/threads.hpp"

namespace {

using db_test::scalar;
using db_test::text;
using test_support::TempDir;

// Returns the sql::Error message when init_database throws, or "no error" when it succeeds, so one
// EXPECT_EQ compares whole messages; any other exception type escapes and fails the test.
std::string init_error(const std::string& path) {
  try {
    db::init_database(path);
  } catch (const sql::Error& e) {
    return e.what();
  }
  return "no error";
}

// version|description|success|checksum length, one line per bookkeeping row.
std::string bookkeeping(sql::Connection& conn) {
  std::string rows;
  // Besides the fields named above, each line carries execution_time >= 0 and installed_on, so a
  // second run that rewrote either timestamp would change the string.
  sql::Statement s(conn,
                   "SELECT version, description, success, length(checksum), execution_time >= 0, "
                   "installed_on FROM _korvane_migrations ORDER BY version");
  while (s.step()) {
    rows += fmt::format("{}|{}|{}|{}|{}|{}\n", s.column_int64(0), s.column_text(1),
                        s.column_int64(2), s.column_int64(3), s.column_int64(4), s.column_text(5));
  }
  return rows;
}

TEST(InitDatabaseTest, CreatesTheDirectoryAndAppliesTheNineMigrationsOnce) {
  TempDir dir;
  // Neither "data" nor "sous" exists yet; the test expects init_database to create both before the
  // file.
  const auto path = dir / "data" / "sous" / "tournoi.db";
  std::string first;
  {
    // This first pool lives only in the enclosing block, so its connections are gone before the
    // second init_database reopens the same file.
    auto pool = db::init_database(path.string());
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    auto conn = pool->acquire();
    first = bookkeeping(*conn);
    sql::Statement s(*conn,
                     "SELECT version, description FROM _korvane_migrations ORDER BY version");
    const char* descriptions[] = {"initial",
                                  "arbitre terrains",
                                  "logs",
                                  "fix statut terminee",
                                  "tours terrains",
                                  "timer ronde",
                                  "points match parametrables",
                                  "fix bye defaites",
                                  "phase finale"};
    // Versions must run 1 to 9 with no gap, and version v must carry descriptions[v - 1]; the step
    // after 9 must find no tenth row.
    for (int v = 1; v <= 9; ++v) {
      ASSERT_TRUE(s.step());
      EXPECT_EQ(s.column_int64(0), v);
      EXPECT_EQ(s.column_text(1), descriptions[v - 1]);
    }
    EXPECT_FALSE(s.step());
  }
  auto pool = db::init_database(path.string());
  auto conn = pool->acquire();
  EXPECT_EQ(bookkeeping(*conn), first);  // nothing applied, nothing rewritten
}

TEST(InitDatabaseTest, EveryConnectionHasTheSettings) {
  TempDir dir;
  auto pool = db::init_database((dir / "t.db").string());
  std::vector<sql::Pool::Handle> handles;
  for (int i = 0; i < 3; ++i) handles.push_back(pool->acquire());
  for (auto& h : handles) {
    EXPECT_EQ(text(*h, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar(*h, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalar(*h, "PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(scalar(*h, "PRAGMA cache_size"), -65536);
    EXPECT_EQ(scalar(*h, "PRAGMA temp_store"), 2);  // MEMORY
    EXPECT_EQ(scalar(*h, "PRAGMA busy_timeout"), 5000);
  }
  EXPECT_EQ(pool->options().max_connections, 10u);
  EXPECT_EQ(pool->options().acquire_timeout, std::chrono::seconds(30));
}

TEST(InitDatabaseTest, RefusesPathsItCannotUse) {
  TempDir dir;
  // A regular file named bloque sits where the database's parent directory would have to be, so
  // directory creation must fail.
  std::ofstream(dir / "bloque") << "a file where a directory should be";
  const std::string blocked = (dir / "bloque").string();
  const std::string error = init_error(blocked + "/tournoi.db");
  // Only the prefix is compared, because the operating system's own reason follows the last colon
  // and varies.
  EXPECT_TRUE(error.starts_with(fmt::format(
      "error communicating with database: Impossible de créer le répertoire {}: ", blocked)))
      << error;
  // The refusal must leave nothing behind under the blocked path.
  EXPECT_FALSE(std::filesystem::exists(dir / "bloque" / "tournoi.db"));

  // The text after '?' is parsed as connection parameters, and an unknown key is refused before
  // any file is opened.
  EXPECT_EQ(init_error((dir / "x.db").string() + "?foo=bar"),
            "error with configuration: unknown query parameter `foo` while parsing connection URL");
  // The reported index is the length of "<dir>/x", which is where the byte decoded from %FF lands;
  // with dir "/tmp/d" the path "/tmp/d/x" is 8 bytes long, so the expected message ends "from
  // index 8".
  EXPECT_EQ(init_error((dir / "x%FF.db").string()),
            fmt::format("error with configuration: invalid utf-8 sequence of 1 bytes from index {}",
                        (dir / "x").string().size()));
}

TEST(InitDatabaseTest, DecodesPercentEscapesInThePath) {
  TempDir dir;
  // The %20 escape is decoded before the file is created, so the file on disk has a real space in
  // its name.
  auto pool = db::init_database((dir / "mon%20tournoi.db").string());
  EXPECT_TRUE(std::filesystem::exists(dir / "mon tournoi.db"));
}

TEST(InitDatabaseTest, InMemoryDatabaseIsOneDatabaseForTheWholePool) {
  // With ":memory:" every pooled connection must see one shared database; otherwise the readers
  // would find neither the inserted row nor the migrations.
  auto pool = db::init_database(":memory:");
  {
    auto conn = pool->acquire();
    conn->execute("INSERT INTO tournois (nom) VALUES ('Mémoire')");
  }
  std::atomic<int> seen{0};
  test_support::Threads threads("the 4 readers");
  for (int i = 0; i < 4; ++i) {
    threads.start([&] {
      auto conn = pool->acquire();
      seen += static_cast<int>(scalar(*conn, "SELECT COUNT(*) FROM tournois"));
      seen += static_cast<int>(scalar(*conn, "SELECT COUNT(*) FROM _korvane_migrations")) == 9;
    });
  }
  threads.join();
  // Each of the 4 readers adds 1 for the single inserted tournament and 1 when it sees 9
  // bookkeeping rows, so 4 × 2 = 8 only if all of them share one database.
  EXPECT_EQ(seen, 8);
}

// Each test gets its own temporary directory; tamper migrates the file fully, runs one SQL text,
// and drops its pool before returning, so the next init opens the file alone.
class RefusalTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = (dir / "t.db").string();
  void tamper(const std::string& sql) {
    auto pool = db::init_database(path);
    auto conn = pool->acquire();
    conn->execute(sql);
  }
};

TEST_F(RefusalTest, RefusesTamperedBookkeeping) {
  struct Case {
    const char* tampering;
    const char* error;
  };
  // One unfinished row, one row for a version 10 that the list lacks, and one altered checksum;
  // each needs its own refusal message.
  const Case cases[] = {
      {"UPDATE _korvane_migrations SET success = false WHERE version = 6",
       "migration 6 is partially applied; fix and remove row from `_korvane_migrations` table"},
      {"INSERT INTO _korvane_migrations (version, description, success, checksum, execution_time) "
       "VALUES (10, 'future', true, x'00', 0)",
       "migration 10 was previously applied but is missing in the resolved migrations"},
      {"UPDATE _korvane_migrations SET checksum = zeroblob(48) WHERE version = 4",
       "migration 4 was previously applied but has been modified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tampering);
    // The directory is wiped and recreated so that each case starts from an empty file, not from
    // the previous case's tampering.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    tamper(c.tampering);
    EXPECT_EQ(init_error(path), c.error);
  }
}

TEST_F(RefusalTest, AModifiedMigrationStopsTheRunBeforeLaterOnes) {
  {
    sql::Connection conn(path);
    auto list = db::migrations();
    // Erasing from index 5 keeps the first five entries, versions 1 to 5.
    list.erase(list.begin() + 5, list.end());
    sql::run_migrations(conn, list);
    conn.execute("UPDATE _korvane_migrations SET checksum = zeroblob(48) WHERE version = 4");
  }
  // The altered checksum on version 4 is found before any of versions 6 to 9 run.
  EXPECT_EQ(init_error(path), "migration 4 was previously applied but has been modified");
  sql::Connection conn(path);
  EXPECT_EQ(scalar(conn, "SELECT MAX(version) FROM _korvane_migrations"), 5);
  // No table named phases_finales exists after the refused run, so nothing past version 5 was
  // applied.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'phases_finales'"), 0);
}

TEST_F(RefusalTest, AppliesOnlyTheMissingVersions) {
  {
    sql::Connection conn(path);
    auto list = db::migrations();
    list.erase(list.begin() + 5, list.end());
    // run_migrations returns the versions it applied, in order.
    EXPECT_EQ(sql::run_migrations(conn, list), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  }
  sql::Connection conn(path);
  // The full list on the same file applies only the four missing versions.
  EXPECT_EQ(sql::run_migrations(conn, db::migrations()), (std::vector<std::int64_t>{6, 7, 8, 9}));
}

}  // namespace
