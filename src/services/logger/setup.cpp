#include "services/logger/setup.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "logging/request_trace.hpp"
#include "services/logger/db_layer.hpp"
#include "services/logger/error_line.hpp"
#include "text/utf8.hpp"

namespace services::logger {

namespace {

constexpr std::string_view kFilterVariable = "KORVANE_LOG";
constexpr std::string_view kSqliteTarget = "sqlite";

// How long the release of the guard waits for the log writer task to store what is waiting.
constexpr std::chrono::seconds kWriterStopTimeout{2};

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
    detail::write_error_line(fmt::format("ignoring `{}`: {}\n", item, reason));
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

}  // namespace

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
    detail::close_and_wait_for_task(*channel_, kWriterStopTimeout);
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
  // The directory of the daily files. Failing to make it is only warned about here: opening
  // the day's file below is what decides whether logging can start.
  const logging::FileLocation location = logging::file_location(config.file_path);
  if (!location.directory.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(location.directory, ec);
    if (ec) {
      detail::write_error_line(
          fmt::format("WARN: Impossible de créer le répertoire de logs {}: {}\n",
                      location.directory.string(), ec.message()));
    }
  }

  // The writer threads of the day's file and of the console, started before the pipeline is
  // installed so that the first event already has somewhere to go.
  logging::FileWriter::Options file_options;
  file_options.directory = location.directory;
  file_options.prefix = location.prefix;
  file_options.clock = options.clock;
  auto file = logging::FileWriter::start(std::move(file_options));
  auto console =
      logging::ConsoleWriter::start({options.console ? options.console : stdout, true, {}});

  // The filter variable replaces the default only when all of it is valid: one mistyped
  // directive must not silence the server.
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

  // The layers in the order each event passes them: console, file, and last the copy of
  // warnings and errors into table `logs` when the configuration asks for it.
  logging::Pipeline pipeline;
  pipeline.filter = std::move(filter);
  pipeline.clock = options.clock;
  pipeline.layers.push_back(std::make_shared<logging::ConsoleLayer>(console));
  pipeline.layers.push_back(std::make_shared<logging::FileLayer>(file));
  std::optional<LogReceiver> receiver;
  std::shared_ptr<detail::Channel> channel;
  if (config.log_to_database) {
    auto [sender, rx] = make_log_channel(kLogChannelCapacity);
    channel = detail::channel_of(rx);
    pipeline.layers.push_back(std::make_shared<DbLogLayer>(std::move(sender)));
    receiver.emplace(std::move(rx));
  }

  // Install, and let SQLite's own error log in (it must be set before SQLite starts; when it
  // has started already the call is refused and SQLite's log stays off).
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
    detail::write_error_line(fmt::format("{}\n", e.what()));
    std::exit(101);
  }
}

void flush_for_exit() {
  const Outputs outputs = current_outputs();
  if (outputs.console) outputs.console->flush(std::chrono::seconds(1));
  if (outputs.file) outputs.file->flush(std::chrono::seconds(1));
}

}  // namespace services::logger
