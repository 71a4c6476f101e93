/*
 * Tests for a broadcast hub in which each subscription receives, in order, the texts published
 * after it joined. Helper drain pulls texts until the next receive is not a message. The tests
 * cover dropped publishes with no subscriber, subscriber counting across moves and destruction,
 * lag reports when a reader falls behind the held window, one-shot notifiers armed by an empty
 * receive, notifier exceptions, concurrent senders, and subscribing to a hub not owned by a
 * shared_ptr.
 */
#include "ws/hub.hpp"
#include "support/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ws::Hub;
using ws::Reception;

// Stops at the first Empty or Lagged result, so a lag report ends the drain without being consumed
// as text.
std::vector<std::string> drain(ws::Subscription& sub) {
  std::vector<std::string> out;
  for (;;) {
    auto r = sub.try_recv();
    if (r.kind != Reception::Kind::Message) break;
    out.push_back(r.text);
  }
  return out;
}

TEST(Hub, PublishWithoutSubscriberIsDroppedAndReported) {
  auto hub = std::make_shared<Hub>();
  EXPECT_FALSE(hub->publish("avant"));
  auto sub = hub->subscribe();
  EXPECT_EQ(sub.try_recv().kind, Reception::Kind::Empty);
  EXPECT_TRUE(hub->publish("apres"));
  EXPECT_EQ(drain(sub), std::vector<std::string>{"apres"});
}

TEST(Hub, SubscriberSeesOnlyLaterTextsInOrder) {
  auto hub = std::make_shared<Hub>();
  auto premier = hub->subscribe();
  hub->publish("a");
  auto second = hub->subscribe();
  hub->publish("b");
  hub->publish("c");
  EXPECT_EQ(drain(premier), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(drain(second), (std::vector<std::string>{"b", "c"}));
}

TEST(Hub, DroppedSubscriptionNoLongerCounts) {
  auto hub = std::make_shared<Hub>();
  {
    auto sub = hub->subscribe();
    EXPECT_EQ(hub->subscriber_count(), 1u);
    // Moving must transfer the registration without adding a second one; the count drops only once
    // both objects leave scope.
    auto moved = std::move(sub);
    EXPECT_EQ(hub->subscriber_count(), 1u);
  }
  EXPECT_EQ(hub->subscriber_count(), 0u);
  EXPECT_FALSE(hub->publish("x"));
}

// A table of (published, expected lag report, first text after the report).
TEST(Hub, LaggingReaderIsToldHowManyTextsItLostThenResumesAtTheOldestHeld) {
  // The cases imply a default hold of 128 texts. For 200 publishes, 72 are lost and the slow
  // reader resumes at "72".
  struct Case {
    int publies;
    std::uint64_t perdus;  // 0: no lag report
    int premier;           // index of the first text read
  };
  const Case cases[] = {{127, 0, 0}, {128, 0, 0}, {129, 1, 1}, {200, 72, 72}, {1000, 872, 872}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.publies);
    auto hub = std::make_shared<Hub>();
    auto lent = hub->subscribe();
    auto rapide = hub->subscribe();
    int lus_rapide = 0;
    // The fast reader consumes each text as it arrives, so only the slow reader falls behind.
    for (int i = 0; i < c.publies; ++i) {
      hub->publish(std::to_string(i));
      auto r = rapide.try_recv();
      ASSERT_EQ(r.kind, Reception::Kind::Message);
      EXPECT_EQ(r.text, std::to_string(i));
      ++lus_rapide;
    }
    EXPECT_EQ(lus_rapide, c.publies);
    auto r = lent.try_recv();
    if (c.perdus != 0) {
      ASSERT_EQ(r.kind, Reception::Kind::Lagged);
      EXPECT_EQ(r.lost, c.perdus);
      r = lent.try_recv();
    }
    ASSERT_EQ(r.kind, Reception::Kind::Message);
    EXPECT_EQ(r.text, std::to_string(c.premier));
    auto reste = drain(lent);
    // Everything after the first text read remains, e.g. 200 - 72 - 1 = 127 texts, ending with
    // "199".
    EXPECT_EQ(static_cast<int>(reste.size()), c.publies - c.premier - 1);
    EXPECT_EQ(reste.back(), std::to_string(c.publies - 1));
  }
}

TEST(Hub, NotifierFiresOnceAfterAnEmptyReceive) {
  auto hub = std::make_shared<Hub>();
  auto sub = hub->subscribe();
  int appels = 0;
  sub.set_notifier([&] { ++appels; });
  hub->publish("1");  // not armed yet: nobody waited
  EXPECT_EQ(appels, 0);
  EXPECT_EQ(drain(sub).size(), 1u);  // the empty receive arms it
  // Two publishes while armed still yield one call; the notifier rearms only after another empty
  // receive.
  hub->publish("2");
  hub->publish("3");
  EXPECT_EQ(appels, 1);
  EXPECT_EQ(drain(sub).size(), 2u);
  hub->publish("4");
  EXPECT_EQ(appels, 2);
}

// Every armed notifier runs even when earlier ones throw, the first exception reaches the
// publisher, and the text is still delivered to all three.
TEST(Hub, AThrowingNotifierKeepsNoOtherReaderAsleep) {
  auto hub = std::make_shared<Hub>();
  std::vector<ws::Subscription> subs;
  std::vector<int> appels(3, 0);
  for (int i = 0; i < 3; ++i) {
    subs.push_back(hub->subscribe());
    subs.back().set_notifier([&appels, i] {
      ++appels[i];
      if (i != 2) throw std::runtime_error("abonné " + std::to_string(i) + " en panne");
    });
    EXPECT_EQ(subs.back().try_recv().kind, Reception::Kind::Empty);  // arms the notifier
  }
  try {
    hub->publish("x");
    ADD_FAILURE() << "the notifier's failure was swallowed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "abonné 0 en panne");
  }
  EXPECT_EQ(appels, (std::vector<int>{1, 1, 1}));
  for (auto& sub : subs) EXPECT_EQ(drain(sub), std::vector<std::string>{"x"});
}

TEST(Hub, ConcurrentSendersAndReadersLoseNothingWithinCapacity) {
  // A capacity of 1024 exceeds the 800 texts sent, so no reader lags and every text must arrive.
  auto hub = std::make_shared<Hub>(1024);
  constexpr int kSenders = 4;
  constexpr int kParSender = 200;
  auto sub = hub->subscribe();
  test_support::Threads senders("the 4 senders");
  for (int s = 0; s < kSenders; ++s) {
    senders.start([&, s] {
      // Each value encodes its sender as v / 1000 and its index as v % 1000, which works because
      // the index stays below 1000.
      for (int i = 0; i < kParSender; ++i) hub->publish(std::to_string(s * 1000 + i));
    });
  }
  senders.join();
  auto recu = drain(sub);
  ASSERT_EQ(recu.size(), static_cast<std::size_t>(kSenders * kParSender));
  // Per sender, the order of sending is kept.
  std::vector<int> dernier(kSenders, -1);
  for (const auto& t : recu) {
    int v = std::stoi(t);
    EXPECT_GT(v % 1000, dernier[v / 1000]);
    dernier[v / 1000] = v % 1000;
  }
}

TEST(Hub, SubscribingToAHubThatIsNotSharedFailsAndLeavesNoSubscriber) {
  Hub hub;  // not owned by a shared_ptr: a subscription cannot keep it alive
  // The failed subscribe must not leave a registered subscriber behind, as the count and the
  // refused publish check.
  EXPECT_THROW(hub.subscribe(), std::bad_weak_ptr);
  EXPECT_EQ(hub.subscriber_count(), 0u);
  // A publication would otherwise reach the subscriber left behind.
  EXPECT_FALSE(hub.publish("personne"));
}

}  // namespace
