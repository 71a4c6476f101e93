#pragma once

// The machinery behind logging.hpp: the filter, the layers that receive events, the line
// format and the daily file writer. Only the set-up code and tests need this header.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logging.hpp"

namespace logging {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

// A failure that stops start-up (the day's file cannot be opened, the writer thread cannot start).
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// Filter directives: "korvane=info,http=info", "debug", "korvane::db=4", "korvane".

// How verbose a directive lets a target be: Off passes nothing, Trace passes everything.
enum class LevelFilter : std::uint8_t {
  Off = 0,
  Error = 1,
  Warn = 2,
  Info = 3,
  Debug = 4,
  Trace = 5
};

// The verbosity of a level on the same scale (Error 1 ... Trace 5).
constexpr std::uint8_t verbosity(Level level) noexcept {
  return static_cast<std::uint8_t>(5 - static_cast<std::uint8_t>(level));
}

// "trace", "debug", "info", "warn", "error", "off" in any letter case, or one digit 0 to 5.
std::optional<LevelFilter> parse_level_filter(std::string_view text) noexcept;

struct Directive {
  std::string target;  // empty: every target
  LevelFilter level = LevelFilter::Trace;

  friend bool operator==(const Directive&, const Directive&) = default;
};

// Why a directive does not parse.
class DirectiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One directive, already cut out of the list; surrounding white space is ignored.
// Throws DirectiveError.
Directive parse_directive(std::string_view text);

class Filter {
 public:
  // No directive: nothing passes.
  Filter() = default;

  // Every item must parse, else DirectiveError. Empty items are skipped; "" gives no directive.
  static Filter parse(std::string_view text);
  // Items that do not parse are handed to `on_error` (item, reason) and skipped.
  static Filter parse_lenient(
      std::string_view text,
      const std::function<void(std::string_view item, std::string_view reason)>& on_error);

  // Adds a directive; a later one with the same target replaces the earlier one.
  void add(Directive directive);

  // The directive with the longest target that begins `target` decides; none: rejected.
  bool enabled(Level level, std::string_view target) const noexcept {
    const std::uint8_t v = verbosity(level);
    if (v > max_verbosity_) return false;
    for (const Directive& d : by_length_) {
      if (target.size() >= d.target.size() && target.compare(0, d.target.size(), d.target) == 0) {
        return v <= static_cast<std::uint8_t>(d.level);
      }
    }
    return false;
  }

  // The most verbose level any directive lets through.
  LevelFilter max_level() const noexcept { return static_cast<LevelFilter>(max_verbosity_); }
  // Directives in the order they were given (after replacements).
  const std::vector<Directive>& directives() const noexcept { return directives_; }

 private:
  std::vector<Directive> directives_;
  std::vector<Directive> by_length_;  // longest target first
  std::uint8_t max_verbosity_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Events as the layers see them.

struct Event {
  Level level;
  // The target the event was emitted under: what the filter decided on and the line shows.
  std::string_view target;
  // The event's own metadata target, kept as the module of a stored entry: the same as `target`
  // except for records of the plain logging interface, which enter under "log".
  std::string_view module;
  // Empty when the event has no message.
  std::string_view message;
  std::span<const Field> fields;
  TimePoint time;
};

class Layer {
 public:
  virtual ~Layer() = default;
  // Called on the emitting thread for each event that passed the filter, with that thread's
  // entered spans as context. Must not throw.
  virtual void on_event(const Event& event) = 0;
};

// The line of an event: time, level, span context, target, message, fields, "\n".
// `colour` adds ANSI escape sequences (console); the file never has them.
void format_line(std::string& out, const Event& event, bool colour);

// "2025-03-22T12:00:00.123456Z"
void format_time_micros(std::string& out, TimePoint time);
// "2025-03-22T12:00:00.123Z" (milliseconds truncated)
std::string format_time_millis(TimePoint time);

// Text of a value as it appears after "name=": text in quotes with escapes, display values as
// they are (control characters escaped), numbers and booleans as such.
void format_value(std::string& out, const Value& value);

// Writes each line to a stdio stream (standard output by default), one line at a time.
class ConsoleLayer : public Layer {
 public:
  explicit ConsoleLayer(std::FILE* stream = stdout, bool colour = true)
      : stream_(stream), colour_(colour) {}
  void on_event(const Event& event) override;

 private:
  std::FILE* stream_;
  bool colour_;
};

// ---------------------------------------------------------------------------------------------
// The daily file.

class FileWriter {
 public:
  struct Options {
    std::filesystem::path directory;  // empty: the working directory
    std::string prefix = "tournoi";
    Clock clock;                     // system clock when empty
    std::size_t capacity = 128'000;  // lines waiting; a line beyond is dropped
    std::FILE* error_output = stderr;
    std::FILE* standard_output = stdout;
  };

  // Opens the file of the current UTC day (append, create) and starts the writer thread.
  // Throws SetupError.
  static std::shared_ptr<FileWriter> start(Options options);

  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Queues a line without waiting; false when the queue is full (the line is dropped).
  bool try_push(std::string line) noexcept;

  // Waits until every line queued before this call is written, at most `timeout`.
  bool flush(std::chrono::milliseconds timeout) noexcept;

  // Queues the finish request (waiting at most 100 ms for room), then waits at most 1 s for the
  // writer to confirm that everything queued before it is written. Later calls do nothing.
  void release() noexcept;

  // "tournoi.2025-03-22"
  static std::string file_name(std::string_view prefix, TimePoint time);
  // 00:00:00 UTC of the day after `time`.
  static TimePoint next_day_start(TimePoint time);

  // The file the writer appends to now.
  std::filesystem::path current_path() const;
  // Lines dropped because the queue was full.
  std::size_t dropped() const noexcept;

  struct State;

 private:
  explicit FileWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Formats each event without colour and queues it for the file.
class FileLayer : public Layer {
 public:
  explicit FileLayer(std::shared_ptr<FileWriter> writer) : writer_(std::move(writer)) {}
  void on_event(const Event& event) override;

 private:
  std::shared_ptr<FileWriter> writer_;
};

// Parent directory and prefix of the daily files for a configured file path: "logs/tournoi.log"
// gives ("logs", "tournoi"); "journal.txt" gives ("", "journal"); "" gives ("logs", "tournoi").
struct FileLocation {
  std::filesystem::path directory;
  std::string prefix;
  bool has_parent = true;  // false when "logs" was chosen for want of a parent
};
FileLocation file_location(std::string_view file_path);

// ---------------------------------------------------------------------------------------------
// The process-wide pipeline.

struct Pipeline {
  Filter filter;
  std::vector<std::shared_ptr<Layer>> layers;  // in the order events pass through them
  Clock clock;                                 // system clock when empty
};

// Makes `pipeline` the process-wide one. Meant for start-up, and for tests between cases; a
// replaced pipeline is kept alive (threads may still be inside it) but no longer used.
void install(Pipeline pipeline);
// Back to no pipeline: nothing passes.
void uninstall();
// The filter's most verbose level, Off when no pipeline is installed.
LevelFilter max_level() noexcept;

// A record of the plain logging interface (a target, a level and a text, no spans or fields of
// its own): filtered and shown under `target`, stored with module "log".
void emit_plain(Level level, std::string_view target, std::string_view text);

}  // namespace logging
