#include "ws/hub.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace ws {

struct Hub::Subscriber {
  std::uint64_t next = 0;  // sequence number of the next text this reader wants
  std::function<void()> notifier;
  bool armed = false;
};

Hub::Hub(std::size_t capacity) : slots_(capacity) {
  if (capacity == 0) throw std::invalid_argument("Hub: capacity must be positive");
}

bool Hub::publish(std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  std::vector<std::function<void()>> to_wake;
  {
    std::lock_guard lock(mutex_);
    if (subscribers_.empty()) return false;
    slots_[next_ % slots_.size()] = std::move(shared);
    ++next_;
    for (Subscriber* subscriber : subscribers_) {
      if (subscriber->armed && subscriber->notifier) {
        subscriber->armed = false;
        to_wake.push_back(subscriber->notifier);
      }
    }
  }
  // Woken outside the lock: a notifier may post work that subscribes or receives at once.
  // Every subscriber is woken even when one notifier throws: the others are disarmed already
  // and would otherwise never hear of this text. The first failure is passed on afterwards.
  std::exception_ptr failure;
  for (auto& wake : to_wake) {
    try {
      wake();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return true;
}

Subscription Hub::subscribe() {
  // Everything that can throw comes before the hub holds the subscriber's address: a
  // subscriber stored and then lost to an exception would leave the hub a dangling pointer.
  auto self = shared_from_this();
  auto subscriber = std::make_unique<Subscriber>();
  {
    std::lock_guard lock(mutex_);
    subscriber->next = next_;
    subscribers_.push_back(subscriber.get());
  }
  return Subscription(std::move(self), std::move(subscriber));
}

std::size_t Hub::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

Subscription::Subscription() = default;

Subscription::Subscription(std::shared_ptr<Hub> hub, std::unique_ptr<Hub::Subscriber> subscriber)
    : hub_(std::move(hub)), subscriber_(std::move(subscriber)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : hub_(std::move(other.hub_)), subscriber_(std::move(other.subscriber_)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    release();
    hub_ = std::move(other.hub_);
    subscriber_ = std::move(other.subscriber_);
  }
  return *this;
}

Subscription::~Subscription() {
  release();
}

void Subscription::release() noexcept {
  if (!hub_) return;
  {
    std::lock_guard lock(hub_->mutex_);
    auto& subscribers = hub_->subscribers_;
    subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), subscriber_.get()),
                      subscribers.end());
  }
  subscriber_.reset();
  hub_.reset();
}

Reception Subscription::try_recv() {
  if (!hub_) throw std::logic_error("Subscription: receive on an empty subscription");
  Reception result;
  std::shared_ptr<const std::string> text;
  {
    std::lock_guard lock(hub_->mutex_);
    const std::uint64_t capacity = hub_->slots_.size();
    const std::uint64_t head = hub_->next_;
    const std::uint64_t oldest = head > capacity ? head - capacity : 0;
    if (subscriber_->next < oldest) {
      // The texts between our position and the oldest one still held were overwritten.
      result.kind = Reception::Kind::Lagged;
      result.lost = oldest - subscriber_->next;
      subscriber_->next = oldest;
      return result;
    }
    if (subscriber_->next == head) {
      subscriber_->armed = static_cast<bool>(subscriber_->notifier);
      return result;
    }
    text = hub_->slots_[subscriber_->next % capacity];
    ++subscriber_->next;
  }
  // Each reader copies the text outside the lock; the ring keeps its own copy.
  result.kind = Reception::Kind::Message;
  result.text = *text;
  return result;
}

void Subscription::set_notifier(std::function<void()> notifier) {
  if (!hub_) throw std::logic_error("Subscription: notifier on an empty subscription");
  std::lock_guard lock(hub_->mutex_);
  subscriber_->notifier = std::move(notifier);
  subscriber_->armed = false;
}

}  // namespace ws
