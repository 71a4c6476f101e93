#include "services/logger/entry_queue.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "logging/bounded_queue.hpp"

namespace services::logger {

namespace detail {

struct Channel {
  explicit Channel(std::size_t capacity) : queue(capacity) {}

  void close() {
    receiver_alive.store(false, std::memory_order_release);
    closed.store(true, std::memory_order_release);
    queue.wake();
  }

  logging::BoundedQueue<LogEntry> queue;
  std::atomic<std::size_t> senders{1};
  std::atomic<bool> closed{false};
  std::atomic<bool> receiver_alive{true};
  std::atomic<std::size_t> dropped{0};

  // The writer task that drains the channel, once spawned.
  std::mutex task_mutex;
  std::condition_variable task_ended;
  bool task_running = false;
};

std::shared_ptr<Channel> channel_of(const LogReceiver& receiver) {
  return receiver.channel_;
}

void set_task_running(Channel& channel, bool running) {
  {
    std::lock_guard lock(channel.task_mutex);
    channel.task_running = running;
  }
  if (!running) channel.task_ended.notify_all();
}

void close_and_wait_for_task(Channel& channel, std::chrono::milliseconds timeout) {
  channel.close();
  std::unique_lock lock(channel.task_mutex);
  channel.task_ended.wait_for(lock, timeout, [&channel] { return !channel.task_running; });
}

}  // namespace detail

std::pair<LogSender, LogReceiver> make_log_channel(std::size_t capacity) {
  auto channel = std::make_shared<detail::Channel>(capacity);
  return {LogSender(channel), LogReceiver(channel)};
}

LogSender::LogSender(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}

LogSender::LogSender(const LogSender& other) : channel_(other.channel_) {
  if (channel_) channel_->senders.fetch_add(1, std::memory_order_relaxed);
}

LogSender::LogSender(LogSender&& other) noexcept : channel_(std::move(other.channel_)) {}

LogSender::~LogSender() {
  if (channel_ && channel_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    channel_->closed.store(true, std::memory_order_release);
    channel_->queue.wake();
  }
}

bool LogSender::try_send(LogEntry entry) noexcept {
  if (!channel_ || !channel_->receiver_alive.load(std::memory_order_acquire)) return false;
  if (channel_->queue.try_push(entry)) return true;
  channel_->dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

LogReceiver::LogReceiver(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}

LogReceiver::~LogReceiver() {
  if (channel_) channel_->receiver_alive.store(false, std::memory_order_release);
}

std::optional<LogEntry> LogReceiver::recv() {
  for (;;) {
    if (channel_->closed.load(std::memory_order_acquire)) {
      if (auto entry = channel_->queue.try_pop()) return entry;
      if (channel_->queue.size() == 0) return std::nullopt;
      std::this_thread::yield();  // a last sender is still moving its entry in
      continue;
    }
    if (auto entry = channel_->queue.pop_wait()) return entry;
  }
}

std::optional<LogEntry> LogReceiver::recv_until(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (channel_->closed.load(std::memory_order_acquire)) return recv();
    if (auto entry = channel_->queue.pop_wait_until(deadline)) return entry;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

std::optional<LogEntry> LogReceiver::try_recv() {
  return channel_->queue.try_pop();
}

void LogReceiver::close() {
  channel_->close();
}

bool LogReceiver::finished() const {
  return channel_->closed.load(std::memory_order_acquire) && channel_->queue.size() == 0;
}

std::size_t LogReceiver::take_dropped() noexcept {
  return channel_->dropped.exchange(0, std::memory_order_relaxed);
}

}  // namespace services::logger
