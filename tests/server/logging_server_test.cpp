// The real server's log: request spans and response lines in the daily file, warnings and
// errors copied into table logs, and the file written out on a failed start.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/process.hpp"
#include "support/server_logs.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

using test_support::lines_of;
using test_support::log_rows;
using test_support::LogRow;
using test_support::read_log_files;

// The 404 is checked twice: first as a row of table logs while the server still runs, then as a
// line of the daily file, which is read only after the server has exited.
TEST(ServerLogging, RequestSpanInTheFileAndA404RowInLogs) {
  test_support::TempDir dir;
  test_support::write_file(dir / "static/html/index.html", "<h1>Korvane</h1>");
  test_support::KorvaneServer server(dir.path());
  ASSERT_TRUE(server.process().running()) << server.process().err();

  // The stamps are UTC, whatever the zone the server runs in, and fall within the request.
  const auto before = std::chrono::system_clock::now();
  // The query string stays in the path because the span checked below must show the uri with
  // "?x=1".
  auto r = test_support::http_request(server.port(), "GET", "/absent.html?x=1");
  EXPECT_EQ(r.status, 404u);
  // `before` is floored to the millisecond because a row's stamp keeps only milliseconds: a
  // request that starts at 12:00:00.1234 can be stamped 12:00:00.123, which is earlier than
  // `before` itself but not earlier than its floor.
  const auto within_the_request = [&](const std::string& stamp) {
    const auto at = test_support::read_stamp(stamp);
    return at && *at >= std::chrono::floor<std::chrono::milliseconds>(before) &&
           *at <= std::chrono::system_clock::now();
  };

  const auto is_404 = [](const LogRow& row) {
    return row.message.find("HTTP 404") != std::string::npos;
  };
  // The row can arrive after the response, so the test waits for a row that matches is_404 instead
  // of reading the table once.
  const std::vector<LogRow> rows = test_support::wait_for_log_rows(
      dir / "data/tournoi.db",
      [&](const auto& read) { return std::any_of(read.begin(), read.end(), is_404); });
  const auto row = std::find_if(rows.begin(), rows.end(), is_404);
  ASSERT_NE(row, rows.end()) << rows.size() << " rows, none for the 404";
  EXPECT_EQ(row->level, "WARN");
  EXPECT_EQ(row->module, "korvane");
  EXPECT_TRUE(row->message.starts_with("← HTTP 404 (")) << row->message;
  EXPECT_TRUE(row->message.ends_with("ms) — erreur client")) << row->message;
  // A row's stamp has 24 characters, millisecond precision ending in Z, and no offset.
  EXPECT_EQ(row->timestamp.size(), std::string("2025-03-22T12:00:00.123Z").size());
  EXPECT_TRUE(row->timestamp.ends_with("Z"));
  EXPECT_TRUE(within_the_request(row->timestamp)) << row->timestamp;

  // The file is read only after a clean exit, so that every line, the stop line included, is in
  // it.
  EXPECT_EQ(server.interrupt_and_wait(), 0);
  const std::vector<std::string> lines = lines_of(read_log_files(dir.path()));
  ASSERT_FALSE(lines.empty());
  const auto response = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("HTTP 404") != std::string::npos;
  });
  ASSERT_NE(response, lines.end());
  // 2025-03-22T12:00:00.123456Z  WARN request{...}: korvane: ← HTTP 404 (0ms) — ...
  EXPECT_EQ(response->find("\x1b"), std::string::npos);
  // A file line's stamp has 27 characters with microseconds, so index 26 holds the Z. It is
  // followed by two spaces and WARN, since the level is padded to five columns.
  EXPECT_EQ(response->substr(26, 7), "Z  WARN") << *response;
  EXPECT_TRUE(within_the_request(response->substr(0, 27))) << *response;
  // The request span shows the method, the uri with its query and the version before the target
  // korvane.
  EXPECT_NE(response->find(" request{method=GET uri=/absent.html?x=1 version=HTTP/1.1}: korvane: "
                           "← HTTP 404 ("),
            std::string::npos)
      << *response;
  // After the message, the response line carries the fields status and latency_ms.
  EXPECT_NE(response->find("ms) — erreur client status=404 latency_ms="), std::string::npos)
      << *response;
  // The stop line is the last line of the file.
  EXPECT_NE(lines.back().find(" INFO korvane: Serveur arrêté proprement. À bientôt ! 🏐"),
            std::string::npos)
      << lines.back();
}

// A flood of 404s (each a warning for table logs) with browser entries among them: every
// warning in the file is either a row of table logs or counted by the writer's report of
// dropped entries; none is lost unsaid, and every browser entry answered 204 is accounted for.
TEST(ServerLogging, EveryWarningIsStoredOrReportedUnderAFlood) {
  test_support::TempDir dir;
  test_support::KorvaneServer::Options options;
  // The server runs with four worker threads, one for each flooding thread below.
  options.env = {{"KORVANE_WORKER_THREADS", "4"}};
  test_support::KorvaneServer server(dir.path(), options);
  ASSERT_TRUE(server.process().running()) << server.process().err();

  // 4 × 2500 = 10,000 misses, each one a warning, plus 300 browser entries, all sent while the
  // misses are still under way.
  constexpr int kFlooders = 4;
  constexpr int kMissesEach = 2500;
  constexpr int kBrowserEntries = 300;
  std::vector<std::thread> threads;
  std::atomic<int> misses{0};
  for (int t = 0; t < kFlooders; ++t) {
    // Each flooder has its own client. `misses` is atomic because four threads increment it.
    threads.emplace_back([&] {
      test_support::HttpClient client(server.port());
      for (int i = 0; i < kMissesEach; ++i) {
        if (client.get("/absent").status == 404) ++misses;
      }
    });
  }
  // The browser entries go one after another on a single client from the main thread, alongside
  // the flood. `accepted` counts the 204 replies.
  int accepted = 0;
  {
    test_support::HttpClient client(server.port());
    for (int i = 0; i < kBrowserEntries; ++i) {
      const auto r = client.request(
          "POST", "/api/logs", {{"content-type", "application/json"}},
          fmt::format(R"({{"level":"warn","module":"app","message":"entrée {}"}})", i));
      if (r.status == 204) ++accepted;
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(misses, kFlooders * kMissesEach);
  EXPECT_EQ(accepted, kBrowserEntries);
  // The file and the table are read only after the exit, so any report of dropped entries that the
  // writer made is already in the file.
  EXPECT_EQ(server.interrupt_and_wait(), 0);

  const std::string report_prefix = "WARN korvane::services::logger: ";
  std::size_t warnings = 0;
  std::size_t browser_warnings = 0;
  std::size_t reported = 0;
  for (const auto& line : lines_of(read_log_files(dir.path()))) {
    // The level field follows the 27-character stamp and a space: it takes columns 28 to 32 and
    // holds " WARN" or "ERROR". Lines of 33 characters or fewer are skipped.
    const std::string level = line.size() > 33 ? line.substr(28, 5) : "";
    if (level != " WARN" && level != "ERROR") continue;
    // A report line gives its count right after the prefix, and stoul reads it. The report is not
    // counted as a warning itself, so it stands outside the balance checked below.
    if (const auto at = line.find(report_prefix); at != std::string::npos) {
      reported += std::stoul(line.substr(at + report_prefix.size()));
      EXPECT_NE(line.find(" entrée(s) de journal perdue(s) : file d'attente de la base pleine"),
                std::string::npos)
          << line;
      continue;
    }
    ++warnings;
    if (line.find("[frontend] [app] entrée ") != std::string::npos) ++browser_warnings;
  }
  const std::vector<LogRow> rows = log_rows(dir / "data/tournoi.db");
  const auto browser_rows = std::count_if(rows.begin(), rows.end(), [](const LogRow& row) {
    return row.message.starts_with("[frontend] [app] entrée ");
  });
  EXPECT_EQ(browser_warnings, static_cast<std::size_t>(kBrowserEntries));
  // Each warning or error line is either a row or counted in a report. For example, 10,300
  // warnings with 10,000 rows need 300 reported.
  EXPECT_EQ(rows.size() + reported, warnings)
      << rows.size() << " rows, " << reported << " reported dropped";
  // Browser entries may be among the dropped ones, so only the sum must reach 300. It can exceed
  // 300 because `reported` also counts dropped 404s.
  EXPECT_GE(browser_rows + reported, kBrowserEntries);
}

// `blocker` is a regular file, so no database can be created under it. The server must exit with
// code 1 without ever becoming ready, hence wait_ready is false.
TEST(ServerLogging, AFailedStartStillWritesItsErrorToTheFile) {
  test_support::TempDir dir;
  test_support::write_file(dir / "blocker", "not a directory");
  test_support::KorvaneServer::Options options;
  options.env = {{"TOURNOI__DATABASE__PATH", (dir / "blocker" / "tournoi.db").string()}};
  options.wait_ready = false;
  test_support::KorvaneServer server(dir.path(), options);
  EXPECT_EQ(server.process().wait(60s), 1);
  const std::string file = read_log_files(dir.path());
  EXPECT_NE(file.find("ERROR korvane: Impossible d'initialiser la base de données : "),
            std::string::npos)
      << file;
}

// An empty KORVANE_LOG leaves the server serving while writing neither file content nor rows, even
// for the 404 below that would otherwise be a warning.
TEST(ServerLogging, FilterVariableSilencesEverything) {
  test_support::TempDir dir;
  test_support::write_file(dir / "static/html/index.html", "<h1>Korvane</h1>");
  test_support::KorvaneServer::Options options;
  options.env = {{"KORVANE_LOG", ""}};
  options.wait_ready = false;
  test_support::KorvaneServer server(dir.path(), options);
  ASSERT_TRUE(server.wait_ready());
  EXPECT_EQ(test_support::http_request(server.port(), "GET", "/absent").status, 404u);
  EXPECT_EQ(server.interrupt_and_wait(), 0);
  EXPECT_EQ(read_log_files(dir.path()), "");
  EXPECT_TRUE(log_rows(dir / "data/tournoi.db").empty());
}

}  // namespace
