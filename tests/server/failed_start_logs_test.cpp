// The harness starts the server again when the port it picked was taken in the meantime: what
// the failed start logged outside its console (its lines in the day's file, its error perhaps in
// table logs) is taken back first, so that a test reading the file or counting rows sees the
// server it talks to, and only it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/process.hpp"
#include "support/server_logs.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using test_support::ChildProcess;
using test_support::KorvaneServer;
using test_support::log_rows;
using test_support::LoggedBefore;
using test_support::read_log_files;
using test_support::TempDir;

// The server started in `dir` on the port `holder` listens on: it ends at once with status 1.
void start_on_a_taken_port(const TempDir& dir, const KorvaneServer& holder) {
  ChildProcess::Options o;
  o.program = KORVANE_BINARY;
  o.working_dir = dir.path();
  o.env = {{"TOURNOI__SERVER__HOST", "127.0.0.1"},
           {"TOURNOI__SERVER__PORT", std::to_string(holder.port())},
           {"KORVANE_WORKER_THREADS", "2"}};
  ChildProcess p(o);
  ASSERT_EQ(p.wait(test_support::kWaitLimit), 1) << p.out();
  ASSERT_NE(test_support::strip_ansi(p.out()).find("Address already in use"), std::string::npos);
}

// Whether `rows` hold the error of a start on `port`, taken.
bool holds_listen_error(const std::vector<test_support::LogRow>& rows, std::uint16_t port) {
  const std::string start = "Impossible d'écouter sur 127.0.0.1:" + std::to_string(port) + " : ";
  return std::any_of(rows.begin(), rows.end(), [&](const test_support::LogRow& row) {
    return row.level == "ERROR" && row.message.starts_with(start) &&
           row.message.find("Address already in use") != std::string::npos;
  });
}

// Each row as one text, to compare rows read at two times.
std::vector<std::string> texts_of(const std::vector<test_support::LogRow>& rows) {
  std::vector<std::string> texts;
  for (const auto& row : rows) {
    texts.push_back(row.timestamp + " " + row.level + " " + row.module + " " + row.message);
  }
  return texts;
}

TEST(FailedStartLogs, AFirstStartLeavesNoLogFolderAndNoRow) {
  TempDir holder_dir;
  KorvaneServer holder(holder_dir.path());
  ASSERT_TRUE(holder.process().running()) << holder.process().err();
  // The error reaches table logs only when the writer task stored it before the process
  // ended, since a failed start does not wait for it: starts are made until one did, read from
  // the file before the restore (five at least, within the wait limit).
  const auto until = std::chrono::steady_clock::now() + test_support::kWaitLimit;
  int starts = 0;
  int stored = 0;
  while (starts < 5 || (stored == 0 && std::chrono::steady_clock::now() < until)) {
    TempDir dir;
    const LoggedBefore logged(dir / "logs", dir / "data/tournoi.db");
    start_on_a_taken_port(dir, holder);
    ++starts;
    ASSERT_NE(read_log_files(dir.path()), "");
    if (holds_listen_error(log_rows(dir / "data/tournoi.db"), holder.port())) ++stored;
    logged.restore();
    EXPECT_FALSE(std::filesystem::exists(dir / "logs"));
    EXPECT_TRUE(log_rows(dir / "data/tournoi.db").empty()) << "rows left after the restore";
  }
  // Whether a start stores its row is the scheduler's call: none in the wait limit (seen
  // under the sanitizers on a loaded machine) leaves the case untried, not failed.
  if (stored == 0) {
    GTEST_SKIP() << "none of " << starts
                 << " failed starts had stored its error in table logs before it ended: the "
                    "restore never had a row to take back";
  }
}

TEST(FailedStartLogs, WhatAnEarlierServerLoggedStays) {
  TempDir holder_dir;
  KorvaneServer holder(holder_dir.path());
  ASSERT_TRUE(holder.process().running()) << holder.process().err();
  TempDir dir;
  {
    KorvaneServer earlier(dir.path());
    EXPECT_EQ(test_support::http_request(earlier.port(), "GET", "/absent").status, 404u);
    EXPECT_FALSE(test_support::wait_for_log_rows(dir / "data/tournoi.db", [](const auto& rows) {
                   return !rows.empty();
                 }).empty());
    EXPECT_EQ(earlier.interrupt_and_wait(), 0);
  }
  const std::string file = read_log_files(dir.path());
  const auto rows = log_rows(dir / "data/tournoi.db");
  for (int i = 0; i < 5; ++i) {
    const LoggedBefore logged(dir / "logs", dir / "data/tournoi.db");
    start_on_a_taken_port(dir, holder);
    ASSERT_NE(read_log_files(dir.path()), file);
    logged.restore();
    EXPECT_EQ(read_log_files(dir.path()), file);
    EXPECT_EQ(texts_of(log_rows(dir / "data/tournoi.db")), texts_of(rows));
  }
}

}  // namespace
