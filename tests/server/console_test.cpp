// The real server with a console nobody drains (a paused terminal, a pager, a stalled remote
// session): requests are still answered, and once the console is read again it shows every
// line in order, the stop line last.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

constexpr int kRequests = 3000;  // far more lines than the pipe holds

// Sends GET /api/health?n=<i> for i in [first, last) on one connection; the statuses in order.
std::vector<unsigned> health_requests(std::uint16_t port, int first, int last) {
  test_support::HttpClient client(port);
  std::vector<unsigned> statuses;
  for (int i = first; i < last; ++i) {
    statuses.push_back(client.get("/api/health?n=" + std::to_string(i)).status);
  }
  return statuses;
}

TEST(ServerConsole, AConsoleNobodyReadsHoldsUpNoRequest) {
  test_support::TempDir dir;
  test_support::KorvaneServer::Options options;
  options.read_out = false;
  test_support::KorvaneServer server(dir.path(), options);
  ASSERT_TRUE(server.process().running()) << server.process().err();

  // A server held up by its console leaves a request unanswered: its read runs out
  // (WaitExpired), saying which.
  const std::vector<unsigned> statuses = health_requests(server.port(), 0, kRequests);
  EXPECT_EQ(statuses, std::vector<unsigned>(kRequests, 200u));
  // The console really is stalled: its pipe fills up, with many more lines to come. Its writer
  // thread may still be catching up with the answered requests: wait for it. A full pipe can
  // hold well under its capacity in bytes (the kernel fills a page per write that cannot join
  // the last one), so half of it is the mark.
  const auto stalled = [&] {
    return server.process().unread_out() > server.process().out_pipe_capacity() / 2;
  };
  EXPECT_TRUE(test_support::wait_until(stalled)) << server.process().unread_out();

  // Read again, the console catches up; the stop line is written before the process exits.
  server.process().start_reading_out();
  EXPECT_EQ(server.interrupt_and_wait(), 0);
  std::vector<int> numbers;
  std::string last;
  for (const auto& line : test_support::plain_lines(server.process().out())) {
    const auto uri = line.find("uri=/api/health?n=");
    if (uri != std::string::npos && line.find("← HTTP 200 (") != std::string::npos) {
      numbers.push_back(std::stoi(line.substr(uri + 18)));
    }
    last = line;
  }
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(numbers[i], i);
  EXPECT_NE(last.find(" INFO korvane: Serveur arrêté proprement. À bientôt ! 🏐"),
            std::string::npos)
      << last;
}

}  // namespace
