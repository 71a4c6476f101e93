// The announcements' hand-off: what threads hand in runs in the order of their numbers, one at
// a time, whoever hands in first; a number given up or a work that throws holds up nothing.
#include "db/ordered_hand_off.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <latch>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/threads.hpp"

namespace {

using Ticket = db::OrderedHandOff::Ticket;

// What the works ran, in the order they ran, and whether two ever ran at once.
class Journal {
 public:
  db::OrderedHandOff::Work note(std::uint64_t n) {
    return [this, n] {
      if (running_.fetch_add(1) != 0) overlapped_ = true;
      {
        std::lock_guard lock(mutex_);
        ran_.push_back(n);
      }
      running_.fetch_sub(1);
    };
  }
  std::vector<std::uint64_t> ran() const {
    std::lock_guard lock(mutex_);
    return ran_;
  }
  bool overlapped() const { return overlapped_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint64_t> ran_;
  std::atomic<int> running_{0};
  std::atomic<bool> overlapped_{false};
};

std::vector<std::uint64_t> up_to(std::uint64_t count) {
  std::vector<std::uint64_t> v(count);
  std::iota(v.begin(), v.end(), std::uint64_t{0});
  return v;
}

TEST(OrderedHandOff, AnEarlyHandInWaitsForTheNumbersBeforeItsAndTheirOwnerRunsIt) {
  db::OrderedHandOff order;
  Journal journal;
  Ticket first = order.take();
  Ticket second = order.take();
  Ticket third = order.take();
  ASSERT_EQ(first.number(), 0u);
  ASSERT_EQ(second.number(), 1u);
  ASSERT_EQ(third.number(), 2u);

  third.hand_in(journal.note(2));
  second.hand_in(journal.note(1));
  EXPECT_TRUE(journal.ran().empty()) << "ran before number 0 was handed in";
  first.hand_in(journal.note(0));
  EXPECT_EQ(journal.ran(), up_to(3));
  // A second hand-in of the same number does nothing.
  first.hand_in(journal.note(99));
  EXPECT_EQ(journal.ran(), up_to(3));
}

TEST(OrderedHandOff, ThreadsRacingInAShuffledOrderRunInTheOrderOfTheirNumbers) {
  constexpr int kThreads = 8;
  constexpr std::uint64_t kNumbers = 400;
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    db::OrderedHandOff order;
    Journal journal;
    std::vector<Ticket> tickets;
    tickets.reserve(kNumbers);
    for (std::uint64_t n = 0; n < kNumbers; ++n) tickets.push_back(order.take());
    // Each thread hands in its share in a shuffled order, all of them at once.
    std::vector<std::size_t> shuffled(kNumbers);
    std::iota(shuffled.begin(), shuffled.end(), std::size_t{0});
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
    std::latch start(kThreads);
    test_support::Threads threads("the threads handing in their works");
    for (int t = 0; t < kThreads; ++t) {
      threads.start([&, t] {
        start.arrive_and_wait();
        for (std::size_t i = static_cast<std::size_t>(t); i < shuffled.size(); i += kThreads) {
          Ticket& ticket = tickets[shuffled[i]];
          ticket.hand_in(journal.note(ticket.number()));
        }
      });
    }
    threads.join();
    EXPECT_EQ(journal.ran(), up_to(kNumbers));
    EXPECT_FALSE(journal.overlapped()) << "two works ran at once";
  }
}

TEST(OrderedHandOff, ANumberGivenUpDoesNotHoldUpTheOnesAfterIt) {
  db::OrderedHandOff order;
  Journal journal;
  std::optional<Ticket> failing(order.take());
  Ticket second = order.take();
  Ticket third = order.take();
  second.hand_in(journal.note(1));
  third.hand_in(journal.note(2));
  EXPECT_TRUE(journal.ran().empty());
  // Its owner fails before handing in: the ticket goes, and its slot counts as empty.
  try {
    const Ticket owned = std::move(*failing);
    throw std::runtime_error("échec avant la remise");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(journal.ran(), (std::vector<std::uint64_t>{1, 2}));
  // And the sequence goes on.
  order.take().hand_in(journal.note(3));
  EXPECT_EQ(journal.ran(), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(OrderedHandOff, AWorkThatThrowsIsLoggedAndTheNextOnesStillRun) {
  const std::string kFailed =
      "ERROR korvane::db: Annonce impossible après validation de la modification : ";
  logging_test::Installed logs("korvane=info");
  db::OrderedHandOff order;
  Journal journal;
  Ticket first = order.take();
  Ticket second = order.take();
  Ticket third = order.take();
  Ticket fourth = order.take();
  fourth.hand_in(journal.note(3));
  third.hand_in([] { throw 42; });
  second.hand_in(journal.note(1));
  first.hand_in([] { throw std::runtime_error("abonné en panne"); });
  EXPECT_EQ(journal.ran(), (std::vector<std::uint64_t>{1, 3}));
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(kFailed + "abonné en panne"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(kFailed + "exception inconnue"), std::string::npos) << lines[1];
}

TEST(OrderedHandOff, WhatRunsMayHandInAgainWithoutWaitingForItself) {
  // A work that takes a number and hands it in (an announcement that leads to another) leaves
  // it to the running thread, which runs it next.
  db::OrderedHandOff order;
  Journal journal;
  Ticket first = order.take();
  first.hand_in([&] {
    journal.note(0)();
    order.take().hand_in(journal.note(1));
    journal.note(2)();
  });
  EXPECT_EQ(journal.ran(), (std::vector<std::uint64_t>{0, 2, 1}));
}

}  // namespace
