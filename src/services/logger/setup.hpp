#pragma once

// The process's logging set-up: console, daily file and the copy of warnings and errors into
// table `logs`.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/app_config.hpp"
#include "logging/pipeline.hpp"
#include "services/logger/entry_queue.hpp"

namespace services::logger {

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

}  // namespace services::logger
