#include "services/logger/logger.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "db/repository/log.hpp"
#include "logging/bounded_queue.hpp"
#include "models/app_error.hpp"
#include "sql/error.hpp"
#include "sql/pool.hpp"
#include "sql/transaction.hpp"
#include "text/utf8.hpp"

namespace services::logger {

namespace {

constexpr std::string_view kFilterVariable = "KORVANE_LOG";
constexpr std::string_view kSqliteTarget = "sqlite";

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
  const std::string text = fmt::format("korvane={},{}=info,{}=info", level, "http", "http_layers");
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

std::mutex& installed_writer_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
// The file writer of the installed pipeline, for flush_for_exit. Never destroyed.
std::shared_ptr<logging::FileWriter>& installed_writer() {
  static auto* w = new std::shared_ptr<logging::FileWriter>;
  return *w;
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
  logging::BoundedQueue<LogEntry> queue;
  std::atomic<std::size_t> senders{1};
  std::atomic<bool> closed{false};
  std::atomic<bool> receiver_alive{true};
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
  return channel_->queue.try_push(entry);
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

std::optional<LogEntry> LogReceiver::try_recv() {
  return channel_->queue.try_pop();
}

void LogReceiver::close() {
  channel_->receiver_alive.store(false, std::memory_order_release);
  channel_->closed.store(true, std::memory_order_release);
  channel_->queue.wake();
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
    writer_ = std::move(other.writer_);
  }
  return *this;
}

void LogGuard::release() {
  if (writer_) {
    writer_->release();
    writer_.reset();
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

  // 3-4. The day's file and its writer thread.
  logging::FileWriter::Options file_options;
  file_options.directory = location.directory;
  file_options.prefix = location.prefix;
  file_options.clock = options.clock;
  auto writer = logging::FileWriter::start(std::move(file_options));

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
  pipeline.layers.push_back(
      std::make_shared<logging::ConsoleLayer>(options.console ? options.console : stdout, true));
  pipeline.layers.push_back(std::make_shared<logging::FileLayer>(writer));
  std::optional<LogReceiver> receiver;
  if (config.log_to_database) {
    auto [sender, rx] = make_log_channel(kLogChannelCapacity);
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
    std::lock_guard lock(installed_writer_mutex());
    installed_writer() = writer;
  }

  return {LogGuard(std::move(writer)), std::move(receiver)};
}

std::pair<LogGuard, std::optional<LogReceiver>> init_logging(const config::LoggingConfig& config) {
  static std::atomic<bool> installed{false};
  try {
    if (installed.exchange(true))
      throw logging::SetupError("failed to set global default subscriber");
    return build_logging(config, SetupOptions{});
  } catch (const std::exception& e) {
    write_error_line(fmt::format("{}\n", e.what()));
    std::exit(101);
  }
}

void flush_for_exit() {
  std::shared_ptr<logging::FileWriter> writer;
  {
    std::lock_guard lock(installed_writer_mutex());
    writer = installed_writer();
  }
  if (writer) writer->flush(std::chrono::seconds(1));
}

// ---------------------------------------------------------------------------------------------
// The writer task.

namespace {

// Runs `store` and writes the line of its failure, if any; true when it succeeded.
bool stored_or_reported(const std::function<void()>& store) {
  std::string failure;
  try {
    store();
    return true;
  } catch (const models::AppError& e) {
    failure = e.display();
  } catch (const sql::Error& e) {
    failure = models::AppError::database(e.what()).display();
  } catch (const std::exception& e) {
    failure = models::AppError::internal(e.what()).display();
  }
  write_error_line(
      fmt::format("WARN [logger::db_writer_task] Erreur écriture log en BD : {}\n", failure));
  return false;
}

}  // namespace

void store_entries(LogReceiver& receiver,
                   const std::function<void(std::span<const LogEntry>)>& store) {
  t_storing_entries = true;
  std::vector<LogEntry> batch;
  while (auto entry = receiver.recv()) {
    batch.clear();
    batch.push_back(std::move(*entry));
    while (batch.size() < kLogBatch) {
      auto next = receiver.try_recv();
      if (!next) break;
      batch.push_back(std::move(*next));
    }
    if (batch.size() == 1) {
      stored_or_reported([&] { store(batch); });
      continue;
    }
    bool whole = true;
    try {
      store(batch);
    } catch (...) {
      whole = false;
    }
    // One entry that cannot be stored must not take the others with it.
    if (!whole) {
      for (const auto& e : batch) stored_or_reported([&] { store({&e, 1}); });
    }
  }
  t_storing_entries = false;
}

void db_writer_task(LogReceiver receiver, std::shared_ptr<sql::Pool> pool) {
  store_entries(receiver, [&pool](std::span<const LogEntry> entries) {
    // In the write turn, as any change: an insert made beside it would hold SQLite's write lock
    // against a request's transaction, which then sleeps in SQLite's busy handler.
    sql::Transaction transaction(*pool);
    for (const auto& entry : entries) {
      db::repository::log::inserer(transaction.connection(), entry.timestamp, entry.level,
                                   entry.module, entry.message);
    }
    transaction.commit();
  });
}

void spawn_db_writer_task(LogReceiver receiver, std::shared_ptr<sql::Pool> pool) {
  std::thread([rx = std::move(receiver), pool = std::move(pool)]() mutable {
    db_writer_task(std::move(rx), std::move(pool));
  }).detach();
}

}  // namespace services::logger
