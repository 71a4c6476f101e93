#include "services/logger/entry_queue.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "logging/log_queue.hpp"

namespace services::logger {

namespace {

// The entries waiting for the writer task, in order.
class EntryStore {
 public:
  struct Limits {
    std::size_t count = kLogChannelCapacity;
    std::size_t bytes = kLogChannelBytes;
  };
  using Taken = std::vector<LogEntry>;

  static std::size_t bytes(const LogEntry& entry) noexcept { return entry_bytes(entry); }
  void append(LogEntry&& entry) { pending_.push_back(std::move(entry)); }
  // The taken vector comes back empty with its room, which the next take reuses.
  void take(Taken& out) { pending_.swap(out); }
  void give_back(Taken&) {}

 private:
  std::vector<LogEntry> pending_;
};

using EntryQueue = logging::LogQueue<EntryStore>;

}  // namespace

namespace detail {

struct Channel {
  explicit Channel(std::size_t capacity) : queue(EntryStore::Limits{capacity}) {}

  // Receiver side: the next entry of the batch taken last, else of a new batch (waiting at most
  // until `deadline`, or not at all when `wait` is false).
  std::optional<LogEntry> receive(std::optional<std::chrono::steady_clock::time_point> deadline,
                                  bool wait) {
    if (auto entry = hand_out()) return entry;
    if (ended) return std::nullopt;
    if (holding) {
      // Its entries count against the bounds until the writer task has stored them.
      queue.handed_on(batch);
      next = 0;
      holding = false;
    }
    if (!wait) {
      holding = queue.try_take(batch);
    } else if (deadline) {
      holding = queue.take_until(batch, *deadline);
    } else {
      queue.take(batch);
      holding = true;
    }
    if (holding && batch.finish) ended = true;
    return hand_out();
  }

  std::optional<LogEntry> hand_out() {
    if (!holding || next == batch.items.size()) return std::nullopt;
    return std::move(batch.items[next++]);
  }

  EntryQueue queue;
  std::atomic<std::size_t> senders{1};

  // Receiver side only.
  EntryQueue::Batch batch;
  std::size_t next = 0;          // the next entry of `batch` to hand out
  bool holding = false;          // `batch` was taken and is not given back yet
  bool ended = false;            // the batch with the finish request was taken
  std::size_t dropped_seen = 0;  // the queue's drop count at the last take_dropped()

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

bool close_and_wait_for_task(Channel& channel, std::chrono::milliseconds timeout) {
  channel.queue.close();
  std::unique_lock lock(channel.task_mutex);
  return channel.task_ended.wait_for(lock, timeout, [&channel] { return !channel.task_running; });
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
    channel_->queue.close();
  }
}

bool LogSender::try_send(LogEntry entry) noexcept {
  return channel_ && channel_->queue.try_push(std::move(entry));
}

std::size_t LogSender::waiting() const {
  return channel_ ? channel_->queue.waiting() : 0;
}

LogReceiver::LogReceiver(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}

LogReceiver::~LogReceiver() {
  // Nobody takes entries any more: refuse them rather than let them wait.
  if (channel_) channel_->queue.close();
}

std::optional<LogEntry> LogReceiver::recv() {
  return channel_->receive(std::nullopt, true);
}

std::optional<LogEntry> LogReceiver::recv_until(std::chrono::steady_clock::time_point deadline) {
  return channel_->receive(deadline, true);
}

std::optional<LogEntry> LogReceiver::try_recv() {
  return channel_->receive(std::nullopt, false);
}

void LogReceiver::close() {
  channel_->queue.close();
}

bool LogReceiver::finished() const {
  return channel_->ended && channel_->next == channel_->batch.items.size();
}

void LogReceiver::release(std::span<const LogEntry> stored) {
  std::size_t bytes = 0;
  for (const LogEntry& entry : stored) bytes += entry_bytes(entry);
  channel_->queue.release(stored.size(), bytes);
}

std::size_t LogReceiver::take_dropped() noexcept {
  const std::size_t dropped = channel_->queue.dropped();
  return dropped - std::exchange(channel_->dropped_seen, dropped);
}

}  // namespace services::logger
