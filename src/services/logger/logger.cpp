#include "services/logger/logger.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/repository/log.hpp"
#include "db/unit_of_work.hpp"
#include "logging/bounded_queue.hpp"
#include "logging/request_trace.hpp"
#include "models/app_error.hpp"
#include "sql/error.hpp"
#include "sql/pool.hpp"
#include "text/utf8.hpp"

namespace services::logger {

namespace {

constexpr std::string_view kFilterVariable = "KORVANE_LOG";
constexpr std::string_view kSqliteTarget = "sqlite";
constexpr std::string_view kTarget = "korvane::services::logger";

// Bounds of the queues in front of the console and the file.
constexpr logging::LineQueue::Limits kLineLimits{128'000, std::size_t{64} << 20};
// How long the release of the guard waits for the log writer task to store what is waiting.
constexpr std::chrono::seconds kWriterStopTimeout{2};
constexpr std::chrono::seconds kReportInterval{1};

// Set on the thread that stores entries: the events its own inserts raise (a failing statement
// reported by SQLite) are not turned into new entries, which would otherwise feed a failing
// database an endless stream of rows to refuse.
thread_local bool t_storing_entries = false;

void write_error_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The filter variable's value when it is present, valid UTF-8 and every directive parses.
std::optional<logging::Filter> filter_from_variable(const std::optional<std::string>& value) {
  if (!value || !text::is_utf8(*value)) return std::nullopt;
  try {
    return logging::Filter::parse(*value);
  } catch (const logging::DirectiveError&) {
    return std::nullopt;
  }
}

logging::Filter default_filter(const std::string& level) {
  const std::string text =
      fmt::format("korvane={},{}=info,{}=info", level, logging::request_trace::kFrameworkRoot,
                  logging::request_trace::kLayersRoot);
  return logging::Filter::parse_lenient(text, [](std::string_view item, std::string_view reason) {
    write_error_line(fmt::format("ignoring `{}`: {}\n", item, reason));
  });
}

// SQLite's error log: warnings and notices at their level, everything else as an error.
extern "C" void sqlite_log_callback(void*, int code, const char* text) {
  logging::Level level = logging::Level::Error;
  if ((code & 0xff) == SQLITE_WARNING) level = logging::Level::Warn;
  if ((code & 0xff) == SQLITE_NOTICE) level = logging::Level::Info;
  if (!logging::enabled(level, kSqliteTarget)) return;
  logging::emit_plain(level, kSqliteTarget, fmt::format("({}) {}", code, text ? text : ""));
}

// The writers of the installed pipeline, for flush_for_exit. Never destroyed.
struct Outputs {
  std::shared_ptr<logging::ConsoleWriter> console;
  std::shared_ptr<logging::FileWriter> file;
};
std::mutex& installed_outputs_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
Outputs& installed_outputs() {
  static auto* o = new Outputs;
  return *o;
}
Outputs current_outputs() {
  std::lock_guard lock(installed_outputs_mutex());
  return installed_outputs();
}

// Lines logged after the guard's release reach only the console: they are written out when
// the process exits normally.
void flush_console_at_exit() {
  if (auto console = current_outputs().console) console->flush(std::chrono::seconds(1));
}

std::string debug_form(const logging::Value& value) {
  if (const auto* text = std::get_if<logging::Text>(&value.storage())) return text->value;
  if (const auto* shown = std::get_if<logging::Display>(&value.storage())) return shown->value;
  std::string out;
  logging::format_value(out, value);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The log-entry channel.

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

// ---------------------------------------------------------------------------------------------
// The database layer.

void MessageVisitor::visit(std::string_view name, const logging::Value& value) {
  if (name != "message") return;
  message = debug_form(value);
}

void DbLogLayer::on_event(const logging::Event& event) {
  if (event.level != logging::Level::Warn && event.level != logging::Level::Error) return;
  if (t_storing_entries) return;
  MessageVisitor visitor;
  if (!event.message.empty()) visitor.visit("message", logging::Text{std::string(event.message)});
  for (const logging::Field& field : event.fields) visitor.visit(field.name, field.value);
  sender_.try_send(LogEntry{logging::format_time_millis(event.time),
                            event.level == logging::Level::Error ? "ERROR" : "WARN",
                            std::string(event.module), std::move(visitor.message)});
}

// ---------------------------------------------------------------------------------------------
// Set-up.

LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
  if (this != &other) {
    release();
    console_ = std::move(other.console_);
    file_ = std::move(other.file_);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

void LogGuard::release() {
  if (channel_) {
    // The task stores what the channel holds, then ends; a database that does not answer in
    // time keeps the rest.
    channel_->close();
    std::unique_lock lock(channel_->task_mutex);
    channel_->task_ended.wait_for(lock, kWriterStopTimeout,
                                  [this] { return !channel_->task_running; });
    lock.unlock();
    channel_.reset();
  }
  if (console_) {
    console_->flush(std::chrono::seconds(1));
    console_.reset();
  }
  if (file_) {
    file_->release();
    file_.reset();
  }
}

std::pair<LogGuard, std::optional<LogReceiver>> build_logging(const config::LoggingConfig& config,
                                                              const SetupOptions& options) {
  // 1-2. Where the daily files go.
  const logging::FileLocation location = logging::file_location(config.file_path);
  if (!location.directory.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(location.directory, ec);
    if (ec) {
      write_error_line(fmt::format("WARN: Impossible de créer le répertoire de logs {}: {}\n",
                                   location.directory.string(), ec.message()));
    }
  }

  // 3-4. The day's file and its writer thread; the console's writer thread.
  logging::FileWriter::Options file_options;
  file_options.directory = location.directory;
  file_options.prefix = location.prefix;
  file_options.clock = options.clock;
  file_options.capacity = kLineLimits.lines;
  file_options.max_bytes = kLineLimits.bytes;
  auto file = logging::FileWriter::start(std::move(file_options));
  auto console = logging::ConsoleWriter::start(
      {options.console ? options.console : stdout, true, kLineLimits});

  // 5. The filter: the variable when it is entirely valid, else the default.
  std::optional<std::string> variable;
  if (!options.read_environment) {
    variable = options.filter_variable;
  } else if (const char* value = std::getenv(std::string(kFilterVariable).c_str())) {
    variable = std::string(value);
  }
  logging::Filter filter;
  if (auto from_variable = filter_from_variable(variable)) {
    filter = std::move(*from_variable);
  } else {
    filter = default_filter(config.level);
  }

  // 6-8. Console, file, and the database layer when asked for.
  logging::Pipeline pipeline;
  pipeline.filter = std::move(filter);
  pipeline.clock = options.clock;
  pipeline.layers.push_back(std::make_shared<logging::ConsoleLayer>(console));
  pipeline.layers.push_back(std::make_shared<logging::FileLayer>(file));
  std::optional<LogReceiver> receiver;
  std::shared_ptr<detail::Channel> channel;
  if (config.log_to_database) {
    auto [sender, rx] = make_log_channel(kLogChannelCapacity);
    channel = rx.channel_;
    pipeline.layers.push_back(std::make_shared<DbLogLayer>(std::move(sender)));
    receiver.emplace(std::move(rx));
  }

  // 9. Install, and let SQLite's own error log in (it must be set before SQLite starts; when
  // it has started already the call is refused and SQLite's log stays off).
  logging::install(std::move(pipeline));
  if (options.connect_sqlite_log) {
    sqlite3_config(SQLITE_CONFIG_LOG, &sqlite_log_callback, nullptr);
  }
  {
    std::lock_guard lock(installed_outputs_mutex());
    installed_outputs() = Outputs{console, file};
  }

  return {LogGuard(std::move(console), std::move(file), std::move(channel)), std::move(receiver)};
}

std::pair<LogGuard, std::optional<LogReceiver>> init_logging(const config::LoggingConfig& config) {
  static std::atomic<bool> installed{false};
  try {
    if (installed.exchange(true))
      throw logging::SetupError("failed to set global default subscriber");
    auto result = build_logging(config, SetupOptions{});
    std::atexit(flush_console_at_exit);
    return result;
  } catch (const std::exception& e) {
    write_error_line(fmt::format("{}\n", e.what()));
    std::exit(101);
  }
}

void flush_for_exit() {
  const Outputs outputs = current_outputs();
  if (outputs.console) outputs.console->flush(std::chrono::seconds(1));
  if (outputs.file) outputs.file->flush(std::chrono::seconds(1));
}

// ---------------------------------------------------------------------------------------------
// The writer task.

namespace {

// Counts the entries the full channel dropped and says so at most once a second.
class DropReport {
 public:
  using Clock = std::chrono::steady_clock;

  void add(std::size_t dropped) { unreported_ += dropped; }
  bool pending() const { return unreported_ > 0; }
  // When the next line may be written.
  Clock::time_point due() const {
    return reported_ ? last_ + kReportInterval : Clock::time_point{};
  }

  void report_if_due() {
    if (pending() && Clock::now() >= due()) report();
  }
  void report() {
    if (!pending()) return;
    // On the writer's thread: the database layer leaves it out of table `logs`.
    KV_WARN(kTarget, fmt::format(fmt::runtime(kDroppedEntriesMessage), unreported_));
    unreported_ = 0;
    reported_ = true;
    last_ = Clock::now();
  }

 private:
  std::size_t unreported_ = 0;
  bool reported_ = false;
  Clock::time_point last_{};
};

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const models::AppError& e) {
    return e.display();
  } catch (const sql::Error& e) {
    return models::AppError::database(e.what()).display();
  } catch (const std::exception& e) {
    return models::AppError::internal(e.what()).display();
  } catch (...) {
    return models::AppError::internal("unknown error").display();
  }
}

}  // namespace

void store_entries(LogReceiver& receiver, const StoreBatch& store) {
  // One writer per thread: its own events would otherwise be fed back to the channel.
  assert(!t_storing_entries);
  t_storing_entries = true;
  std::vector<LogEntry> batch;
  batch.reserve(kLogChannelCapacity);
  DropReport report;
  for (;;) {
    auto first = report.pending() ? receiver.recv_until(report.due()) : receiver.recv();
    if (!first) {
      if (receiver.finished()) break;
      report.add(receiver.take_dropped());
      report.report_if_due();
      continue;
    }
    batch.push_back(std::move(*first));
    while (batch.size() < kLogChannelCapacity) {
      auto next = receiver.try_recv();
      if (!next) break;
      batch.push_back(std::move(*next));
    }
    std::exception_ptr failure;
    try {
      store(batch);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const std::string line = fmt::format(
          "WARN [logger::db_writer_task] Erreur écriture log en BD : {}\n", failure_text(failure));
      for (std::size_t i = 0; i < batch.size(); ++i) write_error_line(line);
    }
    batch.clear();
    report.add(receiver.take_dropped());
    report.report_if_due();
  }
  report.add(receiver.take_dropped());
  report.report();
  t_storing_entries = false;
}

void db_writer_task(LogReceiver receiver, std::shared_ptr<sql::Pool> pool) {
  store_entries(receiver, [&pool](std::span<const LogEntry> entries) {
    // One write turn of the pool for the whole batch: BEGIN IMMEDIATE ... COMMIT.
    db::write(*pool, [entries](sql::Connection& connection) {
      for (const LogEntry& entry : entries) {
        db::repository::log::inserer(connection, entry.timestamp, entry.level, entry.module,
                                     entry.message);
      }
    });
  });
}

void spawn_db_writer_task(LogReceiver receiver, std::shared_ptr<sql::Pool> pool) {
  const std::shared_ptr<detail::Channel> channel = receiver.channel_;
  {
    std::lock_guard lock(channel->task_mutex);
    channel->task_running = true;
  }
  try {
    std::thread([rx = std::move(receiver), pool = std::move(pool), channel]() mutable {
      db_writer_task(std::move(rx), std::move(pool));
      {
        std::lock_guard lock(channel->task_mutex);
        channel->task_running = false;
      }
      channel->task_ended.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard lock(channel->task_mutex);
    channel->task_running = false;
    throw;
  }
}

}  // namespace services::logger
