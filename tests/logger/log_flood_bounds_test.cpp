// What a flood of long warnings can hold: the channel to table logs is bounded in entries and
// in bytes, counting what the writer task holds until it is stored, each stored batch is
// bounded too, and the WAL file shrinks back after a burst of writes.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/unit_of_work.hpp"
#include "services/logger/logger.hpp"
#include "sql/connection.hpp"
#include "sql/pool.hpp"
#include "support/log_capture.hpp"
#include "support/server_logs.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"

namespace {

using services::logger::LogEntry;
using test_support::kWaitLimit;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// An entry counts its four texts: this timestamp (24 bytes), the level, "korvane" (7 bytes) and
// the message.
constexpr std::string_view kStamp = "2025-03-22T12:00:00.123Z";

LogEntry entry(std::size_t message_bytes, char fill = 'x') {
  return LogEntry{std::string(kStamp), "WARN", "korvane", std::string(message_bytes, fill)};
}

// An ERROR entry of exactly `bytes` bytes (24 + 5 + 7 + message) whose message starts with
// "n<i> ".
LogEntry numbered_error(std::size_t i, std::size_t bytes) {
  std::string message = fmt::format("n{} ", i);
  message.resize(bytes - 36, 'x');
  return LogEntry{std::string(kStamp), "ERROR", "korvane", std::move(message)};
}

// 16 MiB of entries wait at most; the others are dropped and counted. Those taken out go on
// counting until they are released, then there is room again.
TEST(LogChannelBounds, TheChannelHoldsAtMost16MiBOfEntries) {
  auto [sender, receiver] = services::logger::make_log_channel();
  // 24 + 4 + 7 + 524,288 = 524,323 bytes each: 31 take 16,254,013 bytes, a 32nd would take
  // 16,778,336, past 16,777,216.
  std::size_t accepted = 0;
  for (int i = 0; i < 40; ++i) accepted += sender.try_send(entry(512 * 1024)) ? 1 : 0;
  EXPECT_EQ(accepted, 31u);
  std::vector<LogEntry> taken;
  while (auto e = receiver.try_recv()) taken.push_back(std::move(*e));
  EXPECT_EQ(taken.size(), 31u);
  EXPECT_EQ(receiver.take_dropped(), 9u);
  EXPECT_FALSE(sender.try_send(entry(512 * 1024)));  // taken, not yet released
  receiver.release(taken);
  EXPECT_TRUE(sender.try_send(entry(512 * 1024)));
}

// A stored batch holds at most 1000 entries and at most 4 MiB of them, unless one entry alone is
// longer; entries are stored in order, each batch as full as the bounds allow.
TEST(LogChannelBounds, ABatchHoldsAtMost4MiB) {
  struct Case {
    std::string name;
    std::vector<std::size_t> sizes;    // message bytes of the entries sent
    std::vector<std::size_t> batches;  // entries of each stored batch
  };
  const std::vector<Case> cases = {
      // 35 + 262,144 = 262,179 bytes each: 15 take 3,932,685 bytes, 16 would take 4,194,864,
      // past 4,194,304.
      {"60 entries of 256 KiB", std::vector<std::size_t>(60, 256 * 1024), {15, 15, 15, 15}},
      // 45 bytes, then 5,242,915 bytes alone, then two of 45.
      {"one entry past the bound between short ones", {10, 5 * kMiB, 10, 10}, {1, 1, 2}},
      {"1200 short entries", std::vector<std::size_t>(1200, 10), {1000, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LogEntry> sent;
    auto [sender, receiver] = services::logger::make_log_channel(2000);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      sent.push_back(entry(c.sizes[i], static_cast<char>('a' + i % 26)));
      ASSERT_TRUE(sender.try_send(sent.back()));
    }
    { auto closing = std::move(sender); }
    std::vector<std::vector<LogEntry>> batches;
    services::logger::store_entries(receiver, [&](std::span<const LogEntry> batch) {
      batches.emplace_back(batch.begin(), batch.end());
    });
    std::vector<std::size_t> sizes;
    std::size_t at = 0;
    for (const auto& batch : batches) {
      sizes.push_back(batch.size());
      for (const LogEntry& e : batch) {
        ASSERT_LT(at, sent.size());
        EXPECT_EQ(e.message, sent[at].message) << "entry " << at;
        ++at;
      }
    }
    EXPECT_EQ(sizes, c.batches);
    EXPECT_EQ(at, sent.size());
  }
}

// Holds the pool's write turn, from a thread of its own inside db::write, until destroyed.
class HeldWriteTurn {
 public:
  explicit HeldWriteTurn(sql::Pool& pool) {
    thread_.release_with([this] { go_.open(); });
    thread_.start([this, &pool] {
      db::write(pool, [this](sql::Connection&) {
        holding_.open();
        go_.wait();
      });
    });
    if (!holding_.wait()) {
      ADD_FAILURE() << "awaited another thread holding the write turn: none within kWaitLimit";
    }
  }

 private:
  test_support::Gate holding_;
  test_support::Gate go_;
  test_support::Threads thread_{"the thread holding the write turn"};
};

// The entry counts of the writer's reports of dropped entries.
std::size_t reported_dropped(const logging_test::CaptureLayer& layer) {
  std::size_t total = 0;
  for (const auto& e : layer.events()) {
    std::size_t n = 0;
    if (std::sscanf(e.message.c_str(), "%zu entrée(s) de journal perdue(s)", &n) == 1) total += n;
  }
  return total;
}

// The bounds hold for what the writer task holds until it is stored: with the database's write
// turn taken by someone else, the task stays on the batch it took, and beside it the channel
// accepts only what the bounds leave. Once the turn is free, exactly those entries are stored
// and the others are reported dropped.
TEST(LogChannelBounds, WhatTheWriterHoldsCountsUntilItIsStored) {
  struct Case {
    std::string name;
    std::size_t bytes;  // of each entry
    std::size_t sent;
    std::size_t stored;
  };
  const std::vector<Case> cases = {
      {"entries", 48, 3000, 1000},
      // 16 entries of 1,048,576 bytes take the 16,777,216 bytes whole.
      {"bytes", kMiB, 40, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const auto db_path = dir.path() / "t.db";
    const auto pool = db::init_database(db_path.string());
    logging_test::Installed captured("korvane=warn");  // the writer's reports
    auto [tx, rx] = services::logger::make_log_channel();
    test_support::Threads task("the writer task once its channel closed");
    task.start([rx = std::move(rx), pool]() mutable {
      services::logger::db_writer_task(std::move(rx), pool);
    });
    {
      services::logger::LogSender sender(std::move(tx));
      HeldWriteTurn turn(*pool);
      // The task takes the first entry, then waits for the write turn with it.
      ASSERT_TRUE(sender.try_send(numbered_error(0, c.bytes)));
      ASSERT_TRUE(test_support::wait_until([&] { return sender.waiting() == 0; }))
          << "awaited the writer task taking the first entry: " << sender.waiting()
          << " still waiting";
      std::size_t accepted = 1;
      for (std::size_t i = 1; i < c.sent; ++i) {
        accepted += sender.try_send(numbered_error(i, c.bytes)) ? 1 : 0;
      }
      EXPECT_EQ(accepted, c.stored);
    }  // the turn let go, then the last sender gone: the task stores what it has and ends
    task.join();
    const auto rows = test_support::log_rows(db_path);
    EXPECT_EQ(rows.size(), c.stored);
    for (std::size_t i = 0; i < std::min(rows.size(), c.stored); ++i) {
      EXPECT_TRUE(rows[i].message.starts_with(fmt::format("n{} ", i))) << "row " << i;
      EXPECT_EQ(rows[i].message.size() + 36, c.bytes) << "row " << i;
    }
    EXPECT_EQ(reported_dropped(captured.layer()), c.sent - c.stored);
  }
}

// A batch whose transaction failed is released as well: its entries are reported on the error
// output, and the room they took is free again.
TEST(LogChannelBounds, AFailedBatchIsReleasedToo) {
  auto [tx, receiver] = services::logger::make_log_channel(3);
  std::optional<services::logger::LogSender> sender(std::move(tx));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender->try_send(entry(10)));
  std::vector<std::size_t> batches;
  testing::internal::CaptureStderr();
  bool room = false;
  {
    test_support::Threads task("the writer task once its channel closed");
    task.start([&] {
      services::logger::store_entries(receiver, [&](std::span<const LogEntry> batch) {
        batches.push_back(batch.size());
        if (batches.size() == 1) throw std::runtime_error("refused");
      });
    });
    room = test_support::wait_until([&] { return sender->try_send(entry(20)); });
    sender.reset();
  }
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(room) << "awaited room once the failed batch was released: the channel stayed full";
  EXPECT_EQ(batches, (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3) << errors;
}

// After a burst of writes has been copied into the database, the next write cuts the WAL file
// back to 64 MiB instead of leaving it at its largest.
TEST(WalSize, ABurstLeavesAtMost64MiBOfWal) {
  test_support::TempDir dir;
  const std::string path = (dir.path() / "t.db").string();
  sql::Connection connection = db::connect_options(path).open();
  connection.execute("CREATE TABLE t (b BLOB)");
  connection.execute("BEGIN");
  for (int i = 0; i < 80; ++i) connection.execute("INSERT INTO t VALUES (zeroblob(1048576))");
  connection.execute("COMMIT");
  const std::filesystem::path wal = path + "-wal";
  ASSERT_GT(std::filesystem::file_size(wal), 80 * kMiB);
  int log = -1;
  int copied = -1;
  ASSERT_EQ(sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log,
                                      &copied),
            SQLITE_OK);
  ASSERT_EQ(log, copied);
  connection.execute("INSERT INTO t VALUES (x'00')");
  EXPECT_LE(std::filesystem::file_size(wal), 64 * kMiB);
}

}  // namespace
