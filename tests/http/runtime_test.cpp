#include "http/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "http/blocking_pool.hpp"
#include "http/deadlines.hpp"

namespace {

TEST(WorkerThreads, OnlyPositiveWholeNumbers) {
  struct Case {
    const char* text;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"1", 1},
      {"4", 4},
      {"0010", 10},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+2", std::nullopt},
      {" 2", std::nullopt},
      {"2 ", std::nullopt},
      {"1.5", std::nullopt},
      {"two", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(http::parse_worker_threads(c.text), c.expected);
  }
}

TEST(SocketDeadline, PositiveWholeMillisecondsSetEveryDeadline) {
  using std::chrono::milliseconds;
  EXPECT_EQ(http::parse_deadline("250"), milliseconds(250));
  for (const char* bad : {"0", "", "-5", "1.5", "1s", " 9", "99999999999999999999999"}) {
    EXPECT_EQ(http::parse_deadline(bad), std::nullopt) << bad;
  }
  const auto all = http::Deadlines::all(milliseconds(250));
  for (auto d : {all.head, all.idle, all.body_read, all.write, all.websocket_idle}) {
    EXPECT_EQ(d, milliseconds(250));
  }
  // The defaults: the whole head in 30 s, 60 s of keep-alive idleness, 30 s for each read of
  // a body and each write, Beast's suggested 300 s for a silent WebSocket client.
  const http::Deadlines defaults;
  EXPECT_EQ(defaults.head, std::chrono::seconds(30));
  EXPECT_EQ(defaults.idle, std::chrono::seconds(60));
  EXPECT_EQ(defaults.body_read, std::chrono::seconds(30));
  EXPECT_EQ(defaults.write, std::chrono::seconds(30));
  EXPECT_EQ(defaults.websocket_idle, std::chrono::seconds(300));
}

TEST(BlockingPool, RunsEveryTaskAndGrowsOnDemand) {
  std::atomic<int> done{0};
  {
    http::BlockingPool pool(4);
    std::promise<void> release;
    auto gate = release.get_future().share();
    // Four tasks that wait together need four threads.
    for (int i = 0; i < 4; ++i) {
      pool.submit([gate, &done] {
        gate.wait();
        ++done;
      });
    }
    release.set_value();
    for (int i = 0; i < 100; ++i) pool.submit([&done] { ++done; });
    EXPECT_LE(pool.thread_count(), 4u);
  }
  EXPECT_EQ(done.load(), 104);
}

TEST(Runtime, StartsTheAskedWorkersAndShutsDown) {
  http::Runtime rt(3);
  EXPECT_EQ(rt.worker_count(), 3u);
  rt.shutdown();
  rt.shutdown();
}

}  // namespace
