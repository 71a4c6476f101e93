#pragma once

// The log-entry channel: warnings and errors on their way to table `logs`. Whoever logs hands
// an entry over without waiting; one writer task takes them out in order.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace services::logger {

// One row of table `logs`.
struct LogEntry {
  std::string timestamp;  // 2025-03-22T12:00:00.123Z (UTC, milliseconds truncated)
  std::string level;      // "ERROR" or "WARN"
  std::string module;     // the event's target
  std::string message;    // the event's message text
};

// Room for this many entries waiting for the writer or held by it until stored; one more is
// dropped.
inline constexpr std::size_t kLogChannelCapacity = 1000;
// ... and for this many bytes of entries (entry_bytes), whatever their number. A relayed
// browser report has its module and its message cut to 16 KiB each, so it may reach about
// 32 KiB: a full channel of reports whose message was cut fits when their module is short.
// Past this bound entries are dropped and counted, which is what bounds the memory a burst of
// long entries holds (1000 entries of 2 MiB would hold 2 GB).
inline constexpr std::size_t kLogChannelBytes = std::size_t{16} << 20;

// What an entry counts against the bounds in bytes: its four texts.
inline std::size_t entry_bytes(const LogEntry& entry) noexcept {
  return entry.timestamp.size() + entry.level.size() + entry.module.size() + entry.message.size();
}

class LogReceiver;

namespace detail {
struct Channel;
// The channel behind a receiver: the set-up and the writer task keep it to end the task at the
// guard's release.
std::shared_ptr<Channel> channel_of(const LogReceiver& receiver);
// The writer task that drains the channel: running from its spawn until it returns.
void set_task_running(Channel& channel, bool running);
// Refuses further entries, then waits at most `timeout` for the writer task (if any) to store
// what is waiting and end; false when it still runs.
bool close_and_wait_for_task(Channel& channel, std::chrono::milliseconds timeout);
}  // namespace detail

// Sending side of the log-entry channel. try_send never waits.
class LogSender {
 public:
  LogSender(const LogSender& other);
  LogSender& operator=(const LogSender&) = delete;
  LogSender(LogSender&& other) noexcept;
  LogSender& operator=(LogSender&&) = delete;
  ~LogSender();

  // Queues the entry, or drops it when the channel is full (counted) or its receiver is gone.
  bool try_send(LogEntry entry) noexcept;
  // Entries queued and not yet taken by the receiver.
  std::size_t waiting() const;

 private:
  friend std::pair<LogSender, LogReceiver> make_log_channel(std::size_t capacity);
  explicit LogSender(std::shared_ptr<detail::Channel> channel);
  std::shared_ptr<detail::Channel> channel_;
};

// Receiving end of the log-entry channel (one consumer).
class LogReceiver {
 public:
  LogReceiver(LogReceiver&&) noexcept = default;
  LogReceiver& operator=(LogReceiver&&) noexcept = default;
  LogReceiver(const LogReceiver&) = delete;
  LogReceiver& operator=(const LogReceiver&) = delete;
  ~LogReceiver();

  // Waits for the next entry; nothing once the channel is empty and every sender is gone.
  std::optional<LogEntry> recv();
  // The same, waiting at most until `deadline` (nothing then, while the channel goes on).
  std::optional<LogEntry> recv_until(std::chrono::steady_clock::time_point deadline);
  // The next entry if one is waiting.
  std::optional<LogEntry> try_recv();
  // Entries handed out go on counting against the channel's bounds until they are released
  // here, once their transaction has ended (stored or failed): what the writer task holds is
  // part of what the bounds allow.
  void release(std::span<const LogEntry> stored);
  // Refuses further entries; recv() then hands out those already waiting and ends.
  void close();
  // True once the channel is closed and every entry has been handed out.
  bool finished() const;
  // Entries dropped because the channel was full, since the last call.
  std::size_t take_dropped() noexcept;

 private:
  friend std::pair<LogSender, LogReceiver> make_log_channel(std::size_t capacity);
  friend std::shared_ptr<detail::Channel> detail::channel_of(const LogReceiver& receiver);
  explicit LogReceiver(std::shared_ptr<detail::Channel> channel);
  std::shared_ptr<detail::Channel> channel_;
};

std::pair<LogSender, LogReceiver> make_log_channel(std::size_t capacity = kLogChannelCapacity);

}  // namespace services::logger
