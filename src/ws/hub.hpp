#pragma once

// The event hub: one broadcast ring of texts shared by every sender and every WebSocket
// client. Senders never wait for readers; a reader that falls more than a ring behind is
// told how many texts it lost and carries on from the oldest text still held.
//
// This header stays free of Asio: the handlers include it through the shared state. A reader
// that wants to wait hands the subscription a notifier (which the WebSocket client wraps
// around its own wake-up primitive) and is called back when a new text arrives.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ws {

class Subscription;

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  // How many texts a reader may fall behind before it loses the oldest and is told how many.
  // The ring holds that many texts, shared by every reader: its memory stays the same however
  // many clients are slow, and one slow client never holds up the others.
  static constexpr std::size_t kLagBeforeLoss = 128;

  explicit Hub(std::size_t capacity = kLagBeforeLoss);
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Stores the text in the next slot (overwriting the oldest once the ring is full) and
  // wakes the waiting subscribers. With no subscriber the text is dropped and false is
  // returned: nobody listened. Never waits for a reader.
  bool publish(std::string text);

  // A subscription that receives every text published from now on, in order.
  Subscription subscribe();

  std::size_t subscriber_count() const;

 private:
  friend class Subscription;
  struct Subscriber;

  mutable std::mutex mutex_;
  // Slot i % capacity holds the text of sequence number i; the texts are shared, not copied
  // per subscriber.
  std::vector<std::shared_ptr<const std::string>> slots_;
  std::uint64_t next_ = 0;  // sequence number of the next text to publish
  std::vector<Subscriber*> subscribers_;
};

// What one receive gives.
struct Reception {
  enum class Kind : std::uint8_t {
    Message,  // `text` holds the next text
    Lagged,   // `lost` texts were overwritten before they were read
    Empty,    // nothing new yet (the notifier, if any, is armed)
  };
  Kind kind = Kind::Empty;
  std::string text;
  std::uint64_t lost = 0;
};

class Subscription {
 public:
  Subscription();
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  // Never blocks. When it answers Empty and a notifier is set, the notifier is armed: it will
  // be called once, from the publishing thread, by the next publication.
  Reception try_recv();

  // The callback that wakes this reader. It is called without the hub's lock held and must
  // not block; it may be called after the reader stopped waiting (spurious wake-ups are fine).
  // One that throws does not keep the other readers from being woken; publish() passes its
  // exception on once they all were.
  void set_notifier(std::function<void()> notifier);

  bool valid() const noexcept { return hub_ != nullptr; }

 private:
  friend class Hub;
  Subscription(std::shared_ptr<Hub> hub, std::unique_ptr<Hub::Subscriber> subscriber);
  void release() noexcept;

  std::shared_ptr<Hub> hub_;
  std::unique_ptr<Hub::Subscriber> subscriber_;
};

}  // namespace ws
