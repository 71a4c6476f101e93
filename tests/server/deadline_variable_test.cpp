// KORVANE_SOCKET_DEADLINE_MS over the real binary: a whole number of milliseconds from 1 to one
// day. A larger one would overflow the clock every deadline is counted on and expire every read
// at once: it is refused like any other invalid value, with the same message stating the rule.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TempDir;

constexpr const char* kVariable = "KORVANE_SOCKET_DEADLINE_MS";

TEST(DeadlineVariable, InvalidValuesEndTheProgramStatingTheRule) {
  // Every kind of invalid value: zero, one past a day, far past a day, past 64 bits, a sign, a
  // fraction, a unit, blanks, letters, nothing.
  const char* const values[] = {"0",
                                "86400001",
                                "9223372036854775",
                                "99999999999999999999999",
                                "-5",
                                "+5",
                                "1.5",
                                "1s",
                                " 9",
                                "9 ",
                                "abc",
                                ""};
  for (const char* value : values) {
    SCOPED_TRACE(std::string("\"") + value + "\"");
    TempDir dir;
    ChildProcess::Options options;
    options.program = KORVANE_BINARY;
    options.working_dir = dir.path();
    options.env = {{kVariable, value}, {"TOURNOI__SERVER__PORT", "0"}};
    ChildProcess p(std::move(options));
    EXPECT_EQ(p.wait(test_support::kWaitLimit), 101) << p.out();
    EXPECT_EQ(p.err(),
              std::string("KORVANE_SOCKET_DEADLINE_MS must be a whole number of milliseconds "
                          "from 1 to 86400000, value: \"") +
                  value + "\"\n");
    EXPECT_EQ(p.out(), "");
  }
}

TEST(DeadlineVariable, OneDayIsAcceptedAndServes) {
  TempDir dir;
  test_support::KorvaneServer server(dir.path(), {.env = {{kVariable, "86400000"}}});
  ASSERT_TRUE(server.process().running()) << server.process().err();
  // A request sent a while after connecting: a deadline that expired at once would have closed
  // the connection before it came.
  test_support::HttpClient client(server.port());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(client.get("/api/health").status, 200u);
  EXPECT_EQ(server.interrupt_and_wait(), 0) << server.process().err();
}

}  // namespace
