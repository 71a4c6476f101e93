#pragma once

// The process's logging set-up: console, daily file and the copy of warnings and errors
// into table `logs`.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "config/app_config.hpp"
#include "logging/pipeline.hpp"

namespace sql {
class Pool;
}

namespace services::logger {

// One row of table `logs`.
struct LogEntry {
  std::string timestamp;  // 2025-03-22T12:00:00.123Z (UTC, milliseconds truncated)
  std::string level;      // "ERROR" or "WARN"
  std::string module;     // the event's target
  std::string message;    // the event's message text
};

namespace detail {
struct Channel;
}

// Room for this many entries waiting for the writer; one more is dropped.
inline constexpr std::size_t kLogChannelCapacity = 1000;

// The writer's line about entries the full channel dropped, at most once a second, on the
// console and in the file but never in table `logs`.
inline constexpr std::string_view kDroppedEntriesMessage =
    "{} entrée(s) de journal perdue(s) : file d'attente de la base pleine";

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

 private:
  friend std::pair<LogSender, class LogReceiver> make_log_channel(std::size_t capacity);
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
  // Refuses further entries; recv() then hands out those already waiting and ends.
  void close();
  // True once the channel is closed and every entry has been handed out.
  bool finished() const;
  // Entries dropped because the channel was full, since the last call.
  std::size_t take_dropped() noexcept;

 private:
  friend std::pair<LogSender, LogReceiver> make_log_channel(std::size_t capacity);
  // Both keep the channel to end the writer task at the guard's release.
  friend std::pair<class LogGuard, std::optional<LogReceiver>> build_logging(
      const config::LoggingConfig& config, const struct SetupOptions& options);
  friend void spawn_db_writer_task(LogReceiver receiver, std::shared_ptr<sql::Pool> pool);
  explicit LogReceiver(std::shared_ptr<detail::Channel> channel);
  std::shared_ptr<detail::Channel> channel_;
};

std::pair<LogSender, LogReceiver> make_log_channel(std::size_t capacity = kLogChannelCapacity);

// Collects the text of the field named "message"; other fields are ignored.
struct MessageVisitor {
  std::string message;
  void visit(std::string_view name, const logging::Value& value);
};

// The last layer of the pipeline: every WARN and ERROR event that passed the filter becomes
// a LogEntry handed to the channel without waiting.
class DbLogLayer : public logging::Layer {
 public:
  explicit DbLogLayer(LogSender sender) : sender_(std::move(sender)) {}
  void on_event(const logging::Event& event) override;

 private:
  LogSender sender_;
};

// Keeps the outputs alive. Releasing it (or destroying it) first lets the log writer task store
// what the channel holds and end (at most 2 s), then writes out what is queued for the console
// (at most 1 s; the console goes on afterwards) and for the file (finish request queued within
// 100 ms, confirmation awaited at most 1 s; nothing more reaches the file).
class LogGuard {
 public:
  LogGuard() = default;
  LogGuard(std::shared_ptr<logging::ConsoleWriter> console,
           std::shared_ptr<logging::FileWriter> file, std::shared_ptr<detail::Channel> channel)
      : console_(std::move(console)), file_(std::move(file)), channel_(std::move(channel)) {}
  LogGuard(LogGuard&&) noexcept = default;
  LogGuard& operator=(LogGuard&& other) noexcept;
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;
  ~LogGuard() { release(); }

  void release();

 private:
  std::shared_ptr<logging::ConsoleWriter> console_;
  std::shared_ptr<logging::FileWriter> file_;
  std::shared_ptr<detail::Channel> channel_;
};

// What init_logging reads besides the configuration; the defaults are the process's own.
struct SetupOptions {
  // Read KORVANE_LOG from the environment; when false, `filter_variable` stands for it
  // (nothing: the variable is absent).
  bool read_environment = true;
  std::optional<std::string> filter_variable;
  // Time source of the lines and of the file's change of day.
  logging::Clock clock;
  // Where console lines go (standard output by default).
  std::FILE* console = nullptr;
  // Set SQLite's error log to feed the pipeline (process-wide, before SQLite starts).
  bool connect_sqlite_log = true;
};

// Builds and installs the process-wide pipeline. Throws logging::SetupError when the day's
// file cannot be opened or the writer thread cannot start.
std::pair<LogGuard, std::optional<LogReceiver>> build_logging(const config::LoggingConfig& config,
                                                              const SetupOptions& options);

// The start-up form: on a set-up failure it prints the reason on the error output and ends
// the process with status 101.
std::pair<LogGuard, std::optional<LogReceiver>> init_logging(const config::LoggingConfig& config);

// Writes out the lines queued for the console, then for the file (at most 1 s each). For
// start-up failures that end the process with status 1, so that the line explaining the
// failure is on the console and in the file.
void flush_for_exit();

// Stores the entries with db::repository::log::inserer, in order, until the channel closes:
// what is waiting is taken in one batch (up to the channel's capacity) and stored in one write
// transaction. Its own failures go to the error output, never back into the pipeline.
void db_writer_task(LogReceiver receiver, std::shared_ptr<sql::Pool> pool);

// Stores a batch of entries, all or none; throws on failure.
using StoreBatch = std::function<void(std::span<const LogEntry>)>;

// The loop of db_writer_task with the way of storing a batch given. A failure (thrown AppError,
// sql::Error or other exception) becomes one line per entry of the batch on the error output.
// Entries the full channel dropped are reported with kDroppedEntriesMessage, at most once a
// second, and once more when the channel ends if some are still unreported.
void store_entries(LogReceiver& receiver, const StoreBatch& store);

// Runs db_writer_task on a thread of its own, which LogGuard::release ends.
void spawn_db_writer_task(LogReceiver receiver, std::shared_ptr<sql::Pool> pool);

}  // namespace services::logger
