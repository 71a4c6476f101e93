// What a flood of long warnings can hold: the channel to table logs is bounded in bytes, each
// stored batch too, and the WAL file shrinks back after a burst of writes.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "services/logger/logger.hpp"
#include "sql/connection.hpp"
#include "support/temp_dir.hpp"

namespace {

using services::logger::LogEntry;

constexpr std::size_t kMiB = std::size_t{1} << 20;

LogEntry entry(std::size_t message_bytes, char fill = 'x') {
  return LogEntry{"2025-03-22T12:00:00.123Z", "WARN", "korvane", std::string(message_bytes, fill)};
}

// 16 MiB of entries wait at most; the others are dropped and counted, and there is room again
// once the writer has taken them.
TEST(LogChannelBounds, TheChannelHoldsAtMost16MiBOfEntries) {
  auto [sender, receiver] = services::logger::make_log_channel();
  const std::size_t size = services::logger::entry_bytes(entry(512 * 1024));
  std::size_t accepted = 0;
  for (int i = 0; i < 40; ++i) accepted += sender.try_send(entry(512 * 1024)) ? 1 : 0;
  EXPECT_EQ(accepted, 16 * kMiB / size);
  std::size_t taken = 0;
  while (receiver.try_recv()) ++taken;
  EXPECT_EQ(taken, accepted);
  EXPECT_EQ(receiver.take_dropped(), 40 - accepted);
  EXPECT_TRUE(sender.try_send(entry(512 * 1024)));
}

// A stored batch holds at most 1000 entries and at most 4 MiB of them, unless one entry alone is
// longer; entries are stored in order, each batch as full as the bounds allow.
TEST(LogChannelBounds, ABatchHoldsAtMost4MiB) {
  struct Case {
    std::string name;
    std::vector<std::size_t> sizes;  // message bytes of the entries sent
  };
  const std::vector<Case> cases = {
      {"60 entries of 256 KiB", std::vector<std::size_t>(60, 256 * 1024)},
      {"one entry past the bound between short ones", {10, 5 * kMiB, 10, 10}},
      {"1200 short entries", std::vector<std::size_t>(1200, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LogEntry> sent;
    {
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
      std::size_t at = 0;
      for (const auto& batch : batches) {
        std::size_t bytes = 0;
        for (const LogEntry& e : batch) {
          ASSERT_LT(at, sent.size());
          EXPECT_EQ(e.message, sent[at].message) << "entry " << at;
          bytes += services::logger::entry_bytes(e);
          ++at;
        }
        EXPECT_LE(batch.size(), 1000u);
        if (batch.size() > 1) {
          EXPECT_LE(bytes, 4 * kMiB);
        }
        // As full as the bounds allow: the next entry would have crossed one of them.
        if (at < sent.size()) {
          EXPECT_TRUE(batch.size() == 1000 ||
                      bytes + services::logger::entry_bytes(sent[at]) > 4 * kMiB)
              << batch.size() << " entries, " << bytes << " bytes";
        }
      }
      EXPECT_EQ(at, sent.size());
    }
  }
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
