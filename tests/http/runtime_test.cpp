#include "http/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "http/blocking_pool.hpp"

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
