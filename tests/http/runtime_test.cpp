#include "http/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/blocking_pool.hpp"
#include "http/deadlines.hpp"
#include "http/runtime_impl.hpp"
#include "support/wait.hpp"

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
  EXPECT_EQ(http::parse_deadline("86400000"), milliseconds(86'400'000));
  for (const char* bad : {"0", "", "-5", "1.5", "1s", " 9", "99999999999999999999999", "86400001",
                          "9223372036854775"}) {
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

// Opens once, and at the latest when it goes: a pool must not outlive tasks waiting on it.
class Gate {
 public:
  void open() {
    if (!opened_) release_.set_value();
    opened_ = true;
  }
  ~Gate() { open(); }
  std::shared_future<void> passage() const { return passage_; }

 private:
  std::promise<void> release_;
  std::shared_future<void> passage_ = release_.get_future().share();
  bool opened_ = false;
};

TEST(BlockingPool, RunsEveryTaskAndGrowsOnDemand) {
  constexpr std::size_t kMax = 4;
  std::atomic<std::size_t> waiting{0};
  std::atomic<int> done{0};
  {
    http::BlockingPool pool(kMax);
    Gate gate;  // after the pool: opened before the pool joins its threads
    EXPECT_EQ(pool.thread_count(), 0u) << "threads started before any task came";
    // Each task waits at the gate, holding its thread: the next one needs a thread more.
    for (std::size_t i = 1; i <= kMax; ++i) {
      pool.submit([passage = gate.passage(), &waiting, &done] {
        ++waiting;
        passage.wait();
        ++done;
      });
      if (!test_support::wait_until([&] { return waiting.load() == i; })) {
        ADD_FAILURE() << "task " << i << " never started beside the " << i - 1
                      << " held at the gate; threads: " << pool.thread_count();
        break;
      }
      EXPECT_EQ(pool.thread_count(), i);
    }
    // Past the maximum, tasks queue until a thread is free.
    for (int i = 0; i < 100; ++i) pool.submit([&done] { ++done; });
    EXPECT_EQ(pool.thread_count(), kMax);
    EXPECT_EQ(done.load(), 0);
    gate.open();
  }
  EXPECT_EQ(done.load(), 104);
}

// Changes stuck (as behind the database's one write turn) fill their half of the threads; reads
// still run at once, the queued changes start once there is room, and the pool
// ends only when everything queued has run.
TEST(BlockingPool, ReadsRunWhileChangesFillTheirLane) {
  using Lane = http::BlockingPool::Lane;
  std::vector<int> changes_started;
  std::mutex mutex;
  std::atomic<int> reads{0};
  {
    http::BlockingPool pool(4);
    ASSERT_EQ(pool.change_limit(), 2u);
    std::promise<void> release;
    auto gate = release.get_future().share();
    for (int i = 0; i < 6; ++i) {
      pool.submit(
          [&, gate, i] {
            {
              std::lock_guard lock(mutex);
              changes_started.push_back(i);
            }
            gate.wait();
          },
          Lane::Change);
    }
    for (int i = 0; i < 50; ++i) {
      auto done = std::make_shared<std::promise<void>>();
      auto ran = done->get_future();
      pool.submit([&reads, done] {
        ++reads;
        done->set_value();
      });
      if (ran.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "read " << i << " waits behind the changes";
        break;  // the changes are released below, so that the pool can end
      }
    }
    {
      // The first two, in either order: their threads may start after every read on a busy
      // machine, but no third may start while they hold the lane.
      test_support::wait_until([&] {
        std::lock_guard lock(mutex);
        return changes_started.size() >= 2;
      });
      std::lock_guard lock(mutex);
      auto started = changes_started;
      std::sort(started.begin(), started.end());
      EXPECT_EQ(started, (std::vector<int>{0, 1}));
    }
    EXPECT_LE(pool.thread_count(), 4u);
    release.set_value();
  }
  EXPECT_EQ(reads.load(), 50);
  std::sort(changes_started.begin(), changes_started.end());
  EXPECT_EQ(changes_started, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// The pool stopping while changes wait for room in their lane: every one still runs.
TEST(BlockingPool, EndsOnlyOnceEveryQueuedChangeRan) {
  std::atomic<int> done{0};
  {
    http::BlockingPool pool(2);
    for (int i = 0; i < 20; ++i) {
      pool.submit(
          [&done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++done;
          },
          http::BlockingPool::Lane::Change);
      pool.submit([&done] { ++done; });
    }
  }
  EXPECT_EQ(done.load(), 40);
}

TEST(Runtime, StartsTheAskedWorkersAndShutsDown) {
  http::Runtime rt(3);
  EXPECT_EQ(rt.worker_count(), 3u);
  const auto stopped = [&] {
    return std::all_of(rt.impl().workers.begin(), rt.impl().workers.end(),
                       [](const auto& w) { return w->io.stopped() && !w->thread.joinable(); });
  };
  EXPECT_FALSE(stopped());
  rt.shutdown();
  EXPECT_TRUE(stopped()) << "a worker still runs after the shutdown";
  // A second one (the destructor makes a third) has nothing left to do: it returns at once,
  // without throwing, and the workers stay stopped.
  EXPECT_NO_THROW(rt.shutdown());
  EXPECT_TRUE(stopped());
  EXPECT_EQ(rt.worker_count(), 3u);
}

}  // namespace
