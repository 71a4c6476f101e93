// The real process stopped by a signal: SIGINT (Ctrl+C) and SIGTERM (a service manager, a
// container stop) both start the graceful stop, a second signal of either kind ends the process
// at once, and an answer framed once the stop has begun closes its connection and says so.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/shell_lines.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::HttpClient;
using test_support::KorvaneServer;
using test_support::kSignalLine;
using test_support::kStopLine;
using test_support::kWaitLimit;
using test_support::main_messages;
using test_support::TempDir;

std::string name_of(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : ::strsignal(signal);
}

// A request the server is inside of and cannot answer yet: its head is read (the server said
// "100 Continue"), the five bytes of its body are not sent. A graceful stop waits for it.
std::unique_ptr<HttpClient> request_in_progress(std::uint16_t port) {
  auto client = std::make_unique<HttpClient>(port);
  client->send_raw(
      "POST /api/health HTTP/1.1\r\nhost: x\r\ncontent-length: 5\r\nexpect: 100-continue\r\n\r\n");
  EXPECT_EQ(client->read_response().status, 100u);
  return client;
}

class StopSignals : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(BothSignals, StopSignals, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return name_of(info.param); });

TEST_P(StopSignals, StopCleanlyWithStatusZero) {
  TempDir dir;
  KorvaneServer server(dir.path());
  ASSERT_TRUE(server.process().running()) << server.process().err();
  server.process().send_signal(GetParam());
  ASSERT_EQ(server.process().wait(kWaitLimit), 0)
      << server.process().out() << server.process().err();
  EXPECT_FALSE(server.process().killed_by_signal());
  const auto messages = main_messages(server.process().out());
  ASSERT_GE(messages.size(), 2u) << server.process().out();
  EXPECT_EQ(messages[messages.size() - 2], kSignalLine);
  EXPECT_EQ(messages.back(), kStopLine);
}

// The request in progress is answered once its body has come, after the stop began: its answer
// must not invite the client to send another request on a connection about to close.
TEST_P(StopSignals, AnswerFramedDuringTheStopSaysConnectionClose) {
  TempDir dir;
  KorvaneServer server(dir.path());
  ASSERT_TRUE(server.process().running()) << server.process().err();
  HttpClient idle(server.port());
  ASSERT_EQ(idle.get("/api/health").status, 200u);
  auto slow = request_in_progress(server.port());

  server.process().send_signal(GetParam());
  // The idle connection closed: the stop has begun.
  ASSERT_TRUE(idle.closed_by_peer(30s)) << server.process().out();
  slow->send_raw("hello");
  const auto answer = slow->read_response();
  EXPECT_EQ(answer.status, 405u);
  EXPECT_EQ(answer.header("connection"), "close");
  EXPECT_TRUE(slow->closed_by_peer(30s));

  ASSERT_EQ(server.process().wait(kWaitLimit), 0)
      << server.process().out() << server.process().err();
  const auto messages = main_messages(server.process().out());
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), kStopLine);
}

TEST(StopSignalsTwice, SecondSignalOfEitherKindEndsTheProcessAtOnce) {
  const std::vector<std::pair<int, int>> cases = {
      {SIGTERM, SIGTERM}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}};
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(name_of(first) + " then " + name_of(second));
    TempDir dir;
    KorvaneServer server(dir.path());
    ASSERT_TRUE(server.process().running()) << server.process().err();
    auto slow = request_in_progress(server.port());
    server.process().send_signal(first);
    ASSERT_TRUE(server.wait_for_console(kSignalLine)) << server.process().out();
    server.process().send_signal(second);
    const auto status = server.process().wait(kWaitLimit);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(server.process().killed_by_signal());
    EXPECT_EQ(*status, 128 + second);
    EXPECT_EQ(server.process().out().find(kStopLine), std::string::npos);
  }
}

}  // namespace
