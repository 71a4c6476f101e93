// The one entry point to the database: read snapshots, write units, and what they refuse.
#include "db/unit_of_work.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/database.hpp"
#include "logging/logging.hpp"
#include "sql/error.hpp"
#include "sql/statement.hpp"
#include "support.hpp"
#include "support/log_capture.hpp"
#include "support/queued_writers.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"

namespace {

using db_test::scalar;

class UnitOfWork : public db_test::Database {
 protected:
  UnitOfWork() { conn.execute("INSERT INTO tournois (id, nom) VALUES (1, 'Tournoi')"); }

  std::int64_t equipes() {
    return db::read(*pool,
                    [](sql::Connection& c) { return scalar(c, "SELECT COUNT(*) FROM equipes"); });
  }
};

TEST_F(UnitOfWork, NestingIsRefusedAtOnce) {
  // Every combination: the inner unit fails at once (never waits) and the outer one goes on.
  const auto inner_write = [&] {
    db::write(*pool, [](sql::Connection& c) {
      c.execute("INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'x')");
    });
  };
  const auto inner_read = [&] { db::read(*pool, [](sql::Connection&) {}); };
  for (bool outer_is_write : {true, false}) {
    for (bool inner_is_write : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "outer write " << outer_is_write << ", inner write " << inner_is_write);
      bool refused = false;
      const auto outer = [&](sql::Connection&) {
        try {
          inner_is_write ? inner_write() : inner_read();
        } catch (const std::logic_error&) {
          refused = true;
        }
      };
      outer_is_write ? db::write(*pool, outer) : db::read(*pool, outer);
      EXPECT_TRUE(refused);
      EXPECT_FALSE(db::in_unit_of_work());
    }
  }
  EXPECT_EQ(equipes(), 0);
}

TEST_F(UnitOfWork, AWriteTurnIsNeverTakenTwiceByOneThread) {
  // Below the unit of work: the pool's write turn itself refuses a thread that holds it.
  sql::Transaction outer(*pool);
  EXPECT_THROW(sql::Transaction inner(*pool), std::logic_error);
  EXPECT_TRUE(pool->write_gate().held_by_this_thread());
}

TEST_F(UnitOfWork, AWriteWhoseLastStatementFailsLeavesNothing) {
  EXPECT_THROW(db::write(*pool,
                         [](sql::Connection& c) {
                           c.execute("INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'Alpha')");
                           c.execute("INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'Bravo')");
                           c.execute("INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'Alpha')");
                         }),
               sql::Error);
  EXPECT_EQ(equipes(), 0);
  // Any exception rolls back, not only the SQL layer's.
  EXPECT_THROW(db::write(*pool,
                         [](sql::Connection& c) {
                           c.execute("INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'Alpha')");
                           throw std::runtime_error("refus");
                         }),
               std::runtime_error);
  EXPECT_EQ(equipes(), 0);
  // And the turn was given back: the next writer goes through.
  db::write(*pool, [](sql::Connection& c) {
    c.execute("INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'Alpha')");
  });
  EXPECT_EQ(equipes(), 1);
}

TEST_F(UnitOfWork, AReadUnitRefusesToWrite) {
  EXPECT_THROW(db::read(*pool,
                        [](sql::Connection& c) {
                          c.execute("INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'Alpha')");
                        }),
               std::logic_error);
  EXPECT_THROW(db::read(*pool,
                        [](sql::Connection& c) {
                          sql::Statement s(c, "UPDATE tournois SET nom = 'Autre' WHERE id = 1");
                        }),
               std::logic_error);
  EXPECT_EQ(equipes(), 0);
  // The connection goes back to the pool able to write again.
  for (int i = 0; i < 12; ++i) {
    db::write(*pool, [i](sql::Connection& c) {
      sql::Statement s(c, "INSERT INTO equipes (id_tournoi, nom) VALUES (1, ?)");
      s.bind(1, "E" + std::to_string(i));
      s.execute();
    });
  }
  EXPECT_EQ(equipes(), 12);
}

TEST_F(UnitOfWork, ReadersAreNeverBlockedByAWriterAndSeeOneSnapshot) {
  test_support::Gate written;
  test_support::Gate release;
  test_support::Threads writer("the writer that holds the turn");
  writer.release_with([&] { release.open(); });
  writer.start([&] {
    db::write(*pool, [&](sql::Connection& c) {
      c.execute("INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'Alpha')");
      written.open();
      release.wait();  // holds the write lock until the readers are done
    });
  });
  ASSERT_TRUE(written.wait()) << "awaited the writer holding its turn";
  // Many readers while the writer holds its lock: each finishes and sees the state before it.
  test_support::Threads readers("the 20 readers beside a held write turn");
  std::vector<std::future<std::int64_t>> counts;
  for (int i = 0; i < 20; ++i) counts.push_back(readers.start([&] { return equipes(); }));
  readers.join();
  for (auto& c : counts) EXPECT_EQ(c.get(), 0);
  release.open();
  writer.join();

  // Inside one read, a write committed meanwhile is not seen.
  db::read(*pool, [&](sql::Connection& c) {
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM equipes"), 1);
    test_support::Threads other("a writer beside an open read");
    other.start([&] {
      db::write(*pool, [](sql::Connection& w) {
        w.execute("INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'Bravo')");
      });
    });
    other.join();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM equipes"), 1);
  });
  EXPECT_EQ(equipes(), 2);
}

TEST_F(UnitOfWork, WritersWaitingForTheirTurnHoldNoConnection) {
  // With the turn held, more writers than the pool has connections queue up; a reader still gets
  // a connection at once.
  test_support::Gate holding;
  test_support::Gate release;
  const auto queued = test_support::queued_writers(*pool);
  test_support::Threads writers("the writer holding the turn and the 15 queued behind it", queued);
  writers.release_with([&] { release.open(); });
  writers.start([&] {
    db::write(*pool, [&](sql::Connection&) {
      holding.open();
      release.wait();
    });
  });
  ASSERT_TRUE(holding.wait()) << "awaited the first writer holding its turn";
  for (int i = 0; i < 15; ++i) {
    writers.start([&, i] {
      db::write(*pool, [i](sql::Connection& c) {
        sql::Statement s(c, "INSERT INTO equipes (id_tournoi, nom) VALUES (1, ?)");
        s.bind(1, "W" + std::to_string(i));
        s.execute();
      });
    });
  }
  // Every one of them queued for the turn, none holding a connection meanwhile.
  ASSERT_TRUE(test_support::wait_until([&] { return pool->write_gate().waiting() == 15; }))
      << queued() << " of 15";
  EXPECT_EQ(equipes(), 0);
  release.open();
  writers.join();
  EXPECT_EQ(equipes(), 15);
}

TEST_F(UnitOfWork, WhatAChangeSaysComesOutOnceStoredInTheOrderOfTheCommits) {
  // `then` runs once the turn has passed on, and what it gives sees its change stored (another
  // thread reads it); neither runs when the work fails.
  bool said = false;
  const auto stored = db::write(
      *pool,
      [](sql::Connection& c) {
        c.execute("INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'Alpha')");
        return scalar(c, "SELECT COUNT(*) FROM equipes");
      },
      [&](std::int64_t in_work) {
        EXPECT_FALSE(pool->write_gate().held_by_this_thread()) << "turn still held";
        return [&, in_work] {
          said = true;
          EXPECT_FALSE(pool->write_gate().held_by_this_thread()) << "turn still held";
          std::int64_t seen = 0;
          test_support::Threads reader("a reader of the stored change");
          reader.start([&] { seen = equipes(); });
          reader.join();
          EXPECT_EQ(seen, in_work);
        };
      });
  EXPECT_EQ(stored, 1);
  EXPECT_TRUE(said);
  bool ran = false;
  EXPECT_THROW(db::write(
                   *pool,
                   [](sql::Connection& c) {
                     c.execute("INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'Bravo')");
                     c.execute("INSERT INTO nowhere VALUES (1)");
                     return 0;
                   },
                   [&](int) {
                     ran = true;
                     return [] {};
                   }),
               sql::Error);
  EXPECT_FALSE(ran);
  EXPECT_EQ(equipes(), 1);

  // Many writers at once: what their announcements record is the order of their commits,
  // whichever thread runs them.
  std::mutex mutex;
  std::vector<std::int64_t> announced;
  test_support::Threads writers("the 16 writers", test_support::queued_writers(*pool));
  for (int i = 0; i < 16; ++i) {
    writers.start([&, i] {
      for (int k = 0; k < 20; ++k) {
        db::write(
            *pool,
            [&](sql::Connection& c) {
              sql::Statement s(c, "INSERT INTO equipes (id_tournoi, nom) VALUES (1, ?)");
              s.bind(1, fmt::format("W{}-{}", i, k));
              s.execute();
              return scalar(c, "SELECT COUNT(*) FROM equipes");
            },
            [&](std::int64_t count) {
              return [&, count] {
                std::lock_guard lock(mutex);
                announced.push_back(count);
              };
            });
      }
    });
  }
  writers.join();
  ASSERT_EQ(announced.size(), 320u);
  for (std::size_t n = 0; n < announced.size(); ++n) {
    EXPECT_EQ(announced[n], static_cast<std::int64_t>(n) + 2) << n;
  }
}

TEST_F(UnitOfWork, AnAnnouncementLeftForAnEarlierChangeIsSaidThereInsideItsOwnSpans) {
  // The first change has committed and is still making its announcement ready when the second
  // commits: the second's write returns at once, its announcement left to the first, whose
  // thread says both in the order of the commits, the second's inside the second's spans.
  logging_test::Installed logs("korvane=info");
  const auto insert = [](sql::Connection& c) {
    c.execute(
        "INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'E' || (SELECT COUNT(*) FROM equipes))");
  };
  test_support::Gate first_stored;
  test_support::Gate second_returned;
  std::atomic<bool> second_said{false};
  std::thread::id second_said_on;
  test_support::Threads first_change("the first change's thread");
  first_change.release_with([&] { second_returned.open(); });
  auto first = first_change.start([&] {
    KV_INFO_SPAN("korvane::db::essai", "changement", {{"n", 1}});
    db::write(*pool, insert, [&] {
      first_stored.open();
      second_returned.wait();
      return [] { KV_INFO("korvane::db::essai", "dit par le premier"); };
    });
    return std::this_thread::get_id();
  });
  ASSERT_TRUE(first_stored.wait()) << "awaited the first change stored";
  {
    KV_INFO_SPAN("korvane::db::essai", "changement", {{"n", 2}});
    db::write(*pool, insert, [&] {
      return [&] {
        second_said_on = std::this_thread::get_id();
        second_said = true;
        KV_INFO("korvane::db::essai", "dit par le second");
      };
    });
  }
  EXPECT_FALSE(second_said) << "the second change waited for the first's announcement";
  second_returned.open();
  const std::thread::id first_thread =
      test_support::get_within(first, "the first change's announcements");
  EXPECT_TRUE(second_said);
  EXPECT_EQ(second_said_on, first_thread);
  EXPECT_EQ(equipes(), 2);
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("changement{n=1}: korvane::db::essai: dit par le premier"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("changement{n=2}: korvane::db::essai: dit par le second"),
            std::string::npos)
      << lines[1];
}

TEST_F(UnitOfWork, AFailedAnnouncementIsLoggedAndItsChangeStandsAsDone) {
  const std::string kFailed =
      "ERROR korvane::db: Annonce impossible après validation de la modification : ";
  logging_test::Installed logs("korvane=info");
  std::size_t seen = 0;
  const auto logged = [&] {
    auto lines = logs.lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(seen));
    seen += lines.size();
    return lines;
  };
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string logged;
  };
  const Case cases[] = {
      {"error", [] { throw std::runtime_error("hub absent"); }, "hub absent"},
      {"out of memory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"not an exception", [] { throw 42; }, "exception inconnue"},
  };
  const auto insert = [](sql::Connection& c) {
    c.execute(
        "INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'E' || (SELECT COUNT(*) FROM "
        "equipes))");
  };
  std::int64_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = kFailed + c.logged;
    // Fails while it makes its announcement ready, or in the announcement itself. A work with
    // a result gets it back; one without still stores its change.
    bool ran = false;
    const auto count = db::write(
        *pool,
        [&](sql::Connection& conn) {
          insert(conn);
          return scalar(conn, "SELECT COUNT(*) FROM equipes");
        },
        [&](std::int64_t) -> std::function<void()> {
          ran = true;
          c.fail();
          return [] {};
        });
    EXPECT_TRUE(ran);
    EXPECT_EQ(count, ++stored);
    ran = false;
    db::write(*pool, insert, [&] {
      return [&] {
        ran = true;
        c.fail();
      };
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(equipes(), ++stored);
    EXPECT_FALSE(db::in_unit_of_work());
    EXPECT_FALSE(pool->write_gate().held_by_this_thread());
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) EXPECT_NE(l.find(line), std::string::npos) << l;
  }

  // An announcement may not open a unit of work: it is refused, and logged as a failure.
  db::write(*pool, insert, [&] { return [&] { db::read(*pool, [](sql::Connection&) {}); }; });
  EXPECT_EQ(equipes(), ++stored);
  const auto nested = logged();
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_NE(nested[0].find(kFailed + "unit of work opened inside another one on this thread"),
            std::string::npos)
      << nested[0];

  // Several things said after one commit: each is tried, whatever the one before did.
  std::vector<int> said;
  db::write(*pool, insert, [&] {
    return [&] {
      db::announce([&] {
        said.push_back(1);
        throw std::runtime_error("ligne");
      });
      db::announce([&] { said.push_back(2); });
    };
  });
  EXPECT_EQ(said, (std::vector<int>{1, 2}));
  EXPECT_EQ(logged().size(), 1u);
}

}  // namespace
