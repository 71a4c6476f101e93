#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sql/error.hpp"
#include "sql/pool.hpp"
#include "sql/statement.hpp"
#include "sql/transaction.hpp"
#include "support/queued_writers.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

class PoolTest : public ::testing::Test {
 protected:
  std::shared_ptr<sql::Pool> make(sql::PoolOptions options) {
    return sql::Pool::open(
        [this] {
          ++opened;
          return sql::Connection(file);
        },
        options);
  }

  TempDir dir;
  std::string file = (dir / "pool.db").string();
  std::atomic<int> opened{0};
};

TEST_F(PoolTest, OpensTheMinimumAtOnceAndMoreOnDemand) {
  sql::PoolOptions options;
  options.max_connections = 3;
  auto pool = make(options);
  EXPECT_EQ(pool->size(), 1u);
  EXPECT_EQ(opened, 1);
  {
    auto a = pool->acquire();
    auto b = pool->acquire();
    EXPECT_EQ(pool->size(), 2u);
    EXPECT_EQ(pool->idle_count(), 0u);
    EXPECT_NE(&*a, &*b);
  }
  EXPECT_EQ(pool->idle_count(), 2u);
  // Borrowing again reuses an idle connection.
  { auto c = pool->acquire(); }
  EXPECT_EQ(opened, 2);
}

TEST_F(PoolTest, FailingToOpenTheFirstConnectionFailsTheOpening) {
  EXPECT_THROW(
      sql::Pool::open([]() -> sql::Connection { return sql::Connection("/nonexistent/dir/x.db"); },
                      {}),
      sql::Error);
}

TEST_F(PoolTest, TimesOutWhenEveryConnectionIsBorrowed) {
  sql::PoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = 20ms;
  auto pool = make(options);
  auto held = pool->acquire();
  try {
    pool->acquire();
    FAIL() << "acquired";
  } catch (const sql::Error& e) {
    EXPECT_STREQ(e.what(), "pool timed out while waiting for an open connection");
  }
}

TEST_F(PoolTest, WaitersAreServedInArrivalOrder) {
  sql::PoolOptions options;
  options.max_connections = 1;
  auto pool = make(options);
  auto held = std::make_unique<sql::Pool::Handle>(pool->acquire());

  std::mutex mutex;
  std::vector<int> order;
  const auto waiting = [&] { return fmt::format("waiting for a connection: {}", pool->waiting()); };
  test_support::Threads threads("the 5 borrowers", waiting);
  threads.release_with([&] { held.reset(); });
  for (int i = 0; i < 5; ++i) {
    threads.start([&, i] {
      auto handle = pool->acquire();
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
    // The next waiter starts only once this one is queued.
    ASSERT_TRUE(test_support::wait_until([&] {
      return pool->waiting() == static_cast<std::size_t>(i + 1);
    })) << waiting()
        << " of " << i + 1;
  }
  held.reset();
  threads.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(PoolTest, ManyThreadsShareTenConnections) {
  auto pool = make({});
  {
    auto conn = pool->acquire();
    conn->execute("PRAGMA journal_mode = WAL; CREATE TABLE t (a INTEGER)");
  }
  test_support::Threads threads("the 16 threads sharing the pool");
  for (int i = 0; i < 16; ++i) {
    threads.start([&] {
      for (int k = 0; k < 20; ++k) {
        auto conn = pool->acquire();
        conn->set_busy_timeout(5s);
        sql::Statement(*conn, "INSERT INTO t VALUES (1)").execute();
      }
    });
  }
  threads.join();
  EXPECT_LE(pool->size(), 10u);
  auto conn = pool->acquire();
  sql::Statement count(*conn, "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_int64(0), 320);
}

TEST_F(PoolTest, ClosedPoolRefusesAndWakesWaiters) {
  sql::PoolOptions options;
  options.max_connections = 1;
  auto pool = make(options);
  auto held = std::make_unique<sql::Pool::Handle>(pool->acquire());
  std::string waiter_error;
  test_support::Threads waiter("the borrower waiting on a closed pool");
  waiter.release_with([&] { pool->close(); });
  waiter.start([&] {
    try {
      pool->acquire();
    } catch (const sql::Error& e) {
      waiter_error = e.what();
    }
  });
  ASSERT_TRUE(test_support::wait_until([&] { return pool->waiting() == 1; }))
      << "awaited a borrower waiting for the one connection";
  pool->close();
  waiter.join();
  EXPECT_EQ(waiter_error, "attempted to acquire a connection on a closed pool");
  try {
    pool->acquire();
    FAIL() << "acquired";
  } catch (const sql::Error& e) {
    EXPECT_STREQ(e.what(), "attempted to acquire a connection on a closed pool");
  }
  held.reset();  // closed as it comes back
  EXPECT_EQ(pool->size(), 0u);
}

TEST_F(PoolTest, WornOutConnectionsAreClosedOnReturn) {
  sql::PoolOptions options;
  options.max_lifetime = 1ms;
  options.upkeep_interval = 1h;
  auto pool = make(options);
  {
    auto conn = pool->acquire();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(pool->idle_count(), 0u);
  { auto conn = pool->acquire(); }
  EXPECT_GE(opened, 2);
}

TEST_F(PoolTest, UpkeepClosesIdleConnectionsDownToTheMinimum) {
  sql::PoolOptions options;
  options.idle_timeout = 1ms;
  options.upkeep_interval = 2ms;
  auto pool = make(options);
  {
    auto a = pool->acquire();
    auto b = pool->acquire();
    auto c = pool->acquire();
  }
  ASSERT_TRUE(test_support::wait_until([&] { return pool->size() == 1; }))
      << "open connections: " << pool->size();
  // Later passes find the last one idle too long as well, and keep it: never closed and opened
  // again to make up the minimum.
  const auto passes = pool->upkeep_passes();
  ASSERT_TRUE(test_support::wait_until([&] { return pool->upkeep_passes() >= passes + 3; }))
      << "upkeep passes: " << pool->upkeep_passes() - passes << " of 3";
  EXPECT_EQ(pool->size(), 1u);
  EXPECT_EQ(opened, 3);
}

TEST_F(PoolTest, ABorrowerThatLeftATransactionOpenDoesNotLeakIt) {
  sql::PoolOptions options;
  options.max_connections = 1;
  auto pool = make(options);
  {
    auto conn = pool->acquire();
    conn->execute("CREATE TABLE t (a INTEGER); BEGIN; INSERT INTO t VALUES (1)");
  }
  auto conn = pool->acquire();
  EXPECT_FALSE(conn->in_transaction());
  sql::Statement count(*conn, "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_int64(0), 0);
}

// With every connection lent to readers, the holder of the write turn still gets the one kept
// for it at once; without it, the one writer (and every writer behind it) would wait for a
// reader to finish.
TEST_F(PoolTest, TheWriteTurnNeverWaitsForReaders) {
  sql::PoolOptions options;
  options.max_connections = 2;
  options.acquire_timeout = 20ms;
  options.reserve_writer = true;
  auto pool = make(options);
  {
    auto c = pool->acquire();
    c->execute("PRAGMA journal_mode = WAL; CREATE TABLE t (a INTEGER)");
  }
  auto lecteur_1 = pool->acquire();
  auto lecteur_2 = pool->acquire();
  for (int i = 0; i < 3; ++i) {
    sql::Transaction t(*pool);
    t.connection().execute("INSERT INTO t VALUES (1)");
    t.commit();
  }
  EXPECT_EQ(pool->size(), 2u);
  EXPECT_EQ(opened, 3);  // two borrowed, one kept for writing and reused
  sql::Statement count(*lecteur_1, "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_int64(0), 3);

  EXPECT_THROW(pool->acquire_writer(), std::logic_error);  // outside the turn
  pool->close();
  EXPECT_THROW(sql::Transaction{*pool}, sql::Error);
}

// Writers of many threads queued on one turn: each gets it alone, and every one gets it.
TEST_F(PoolTest, TheWriteTurnIsHeldByOneThreadAtATime) {
  constexpr int kWriters = 32;
  auto pool = make({});
  std::atomic<int> dedans{0};
  std::atomic<int> chevauchements{0};
  long total = 0;  // written inside the turn only
  const auto queued = test_support::queued_writers(*pool);
  test_support::Threads threads("the 32 writers", queued);
  {
    // Held here while the writers come: every one of them must queue behind it.
    sql::WriteGate::Turn tenu(pool->write_gate());
    for (int i = 0; i < kWriters; ++i) {
      threads.start([&] {
        for (int k = 0; k < 200; ++k) {
          sql::WriteGate::Turn turn(pool->write_gate());
          if (++dedans != 1) ++chevauchements;
          ++total;
          --dedans;
        }
      });
    }
    EXPECT_TRUE(test_support::wait_until([&] {
      return pool->write_gate().waiting() == static_cast<std::size_t>(kWriters);
    })) << queued()
        << " of " << kWriters;
  }
  threads.join();
  EXPECT_EQ(chevauchements, 0);
  EXPECT_EQ(total, kWriters * 200);
  EXPECT_TRUE(pool->write_gate().idle());
}

// A transaction may be the last owner of its pool: it gives its connection back and lets go of
// the turn before the pool goes, whichever connection it wrote on.
TEST_F(PoolTest, ATransactionMayOutliveEveryOtherOwnerOfItsPool) {
  for (const bool reserve_writer : {false, true}) {
    sql::PoolOptions options;
    options.reserve_writer = reserve_writer;
    auto pool = make(options);
    const std::weak_ptr<sql::Pool> watched = pool;
    auto transaction = std::make_unique<sql::Transaction>(*pool);
    transaction->connection().execute("CREATE TABLE IF NOT EXISTS t (a INTEGER)");
    pool.reset();
    EXPECT_FALSE(watched.expired()) << reserve_writer;
    transaction->commit();
    transaction.reset();
    EXPECT_TRUE(watched.expired()) << reserve_writer;
  }
}

// In WAL mode, a commit past the threshold has its log copied into the database by the upkeep
// thread, on a connection of its own.
TEST_F(PoolTest, CommitsPastTheThresholdAreCopiedIntoTheDatabase) {
  sql::PoolOptions options;
  options.checkpoint_pages = 1;
  // Every connection in WAL mode, as the application's are.
  auto pool = sql::Pool::open(
      [this] {
        ++opened;
        sql::Connection c(file);
        c.execute("PRAGMA journal_mode = WAL");
        return c;
      },
      options);
  const auto pages = [&] { return std::filesystem::file_size(file) / 4096; };
  const std::uintmax_t before = pages();
  {
    sql::Transaction t(*pool);
    t.connection().execute("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
    t.commit();
  }
  EXPECT_TRUE(test_support::wait_until([&] { return pages() > before; })) << pages();
  EXPECT_EQ(opened, 2);  // the borrowed one and the checkpoint's
}

}  // namespace
