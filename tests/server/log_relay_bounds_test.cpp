// The real server relaying a browser's report of the largest size a request allows: the console
// line, the day's file line and the row of table logs each keep the first 16 KiB of the message,
// cut on a character boundary, then say how long the message was. The server's own lines are
// never cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/process.hpp"
#include "support/server_logs.hpp"
#include "support/temp_dir.hpp"
#include "text/utf8.hpp"

namespace {

constexpr std::size_t kBodyLimit = 2'097'152;
constexpr std::size_t kCap = 16'384;

std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string out;
  while (out.size() + unit.size() <= bytes) out += unit;
  return out;
}

struct Relay {
  std::string module;
  std::string message;
  std::size_t kept;  // bytes of the message before the mark
  std::string body() const {
    return R"({"level":"warn","module":")" + module + R"(","message":")" + message + R"("})";
  }
  std::string logged() const {
    return "[frontend] [" + module + "] " + message.substr(0, kept) +
           "… [tronqué : " + std::to_string(message.size()) + " octets]";
  }
};

// The message fills the body up to its limit; `lead` puts the 16 KiB mark inside a character.
Relay largest(std::string module, std::string lead, std::string_view unit, std::size_t kept) {
  Relay r{std::move(module), {}, kept};
  const std::size_t envelope = r.body().size();
  r.message = lead + repeated(unit, kBodyLimit - envelope - lead.size());
  return r;
}

TEST(LogRelayBounds, ALargestReportIsCutOnACharacterBoundaryInEveryOutput) {
  const std::vector<Relay> relays = {
      largest("ascii", "", "a", kCap),
      // "ab" then three-byte characters: the 16,384th byte is inside one, kept out whole.
      largest("euros", "ab", "€", 2 + 3 * 5460),
      // "x" then four-byte characters: likewise.
      largest("clefs", "x", "𝄞", 1 + 4 * 4095),
  };
  test_support::TempDir dir;
  test_support::KorvaneServer server(dir.path());
  ASSERT_TRUE(server.process().running()) << server.process().err();
  std::vector<std::string> prefixes;
  for (const Relay& relay : relays) {
    ASSERT_LE(relay.body().size(), kBodyLimit);
    ASSERT_GT(relay.body().size(), kBodyLimit - 4);
    const auto r = test_support::http_request(server.port(), "POST", "/api/logs",
                                              {{"content-type", "application/json"}}, relay.body());
    EXPECT_EQ(r.status, 204u) << relay.module << ": " << r.body;
    prefixes.push_back("[frontend] [" + relay.module + "] ");
  }

  // A row whose message starts with each prefix.
  const auto rows = test_support::wait_for_log_rows(dir / "data/tournoi.db", [&](const auto& read) {
    return std::all_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) {
      return std::any_of(read.begin(), read.end(), [&](const test_support::LogRow& row) {
        return row.message.starts_with(p);
      });
    });
  });
  EXPECT_EQ(server.interrupt_and_wait(), 0);
  const std::vector<std::string> file =
      test_support::lines_of(test_support::read_log_files(dir.path()));
  const std::vector<std::string> console = test_support::plain_lines(server.process().out());

  for (const Relay& relay : relays) {
    SCOPED_TRACE(relay.module);
    const std::string expected = relay.logged();
    ASSERT_TRUE(text::is_utf8(expected));
    const std::string prefix = "[frontend] [" + relay.module + "] ";
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const test_support::LogRow& r) {
      return r.message.starts_with(prefix);
    });
    ASSERT_NE(row, rows.end()) << rows.size() << " rows";
    EXPECT_EQ(row->level, "WARN");
    EXPECT_EQ(row->module, "korvane::api::logs");
    EXPECT_LE(row->message.size(), 1000 + kCap) << row->message.substr(0, 200);
    EXPECT_TRUE(row->message == expected) << row->message.size() << " bytes, ends with "
                                          << row->message.substr(row->message.size() - 60);
    for (const auto* lines : {&file, &console}) {
      const auto line = std::find_if(lines->begin(), lines->end(), [&](const std::string& l) {
        return l.find(" korvane::api::logs: " + prefix) != std::string::npos;
      });
      ASSERT_NE(line, lines->end()) << (lines == &file ? "file" : "console");
      EXPECT_LE(line->size(), 1000 + kCap) << line->substr(0, 200);
      EXPECT_TRUE(line->ends_with(" korvane::api::logs: " + expected))
          << (lines == &file ? "file: " : "console: ") << line->size() << " bytes, ends with "
          << line->substr(line->size() - 60);
    }
  }
}

// A line of the server's own (a miss on a 40 KiB path, its span showing the path) stays whole.
TEST(LogRelayBounds, TheServersOwnLinesStayWhole) {
  const std::string path = "/" + std::string(40 * 1024, 'p');
  test_support::TempDir dir;
  test_support::KorvaneServer server(dir.path());
  ASSERT_TRUE(server.process().running()) << server.process().err();
  EXPECT_EQ(test_support::http_request(server.port(), "GET", path).status, 404u);
  EXPECT_EQ(server.interrupt_and_wait(), 0);
  const std::string file = test_support::read_log_files(dir.path());
  EXPECT_NE(file.find("uri=" + path + " version=HTTP/1.1}: korvane: ← HTTP 404"), std::string::npos)
      << file.size() << " bytes of file";
}

}  // namespace
