#pragma once

// The machinery behind logging.hpp: the filter, the layers that receive events, the line
// format, and the console and daily file writers. Only the set-up code and tests need this
// header.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "logging/clock.hpp"
#include "logging/console_writer.hpp"
#include "logging/file_writer.hpp"
#include "logging/line_writer.hpp"
#include "logging/logging.hpp"

namespace logging {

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

class LineCache;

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
  // Set by the pipeline: the line, formatted once for every layer that writes it.
  LineCache* line = nullptr;
};

class Layer {
 public:
  virtual ~Layer() = default;
  // Called on the emitting thread for each event that passed the filter, with that thread's
  // entered spans as context. Must not throw.
  virtual void on_event(const Event& event) = 0;
};

// The line of an event in styled form (logging/styled.hpp): time, level, span context, target,
// message, fields, "\n".
void format_styled(std::string& out, const Event& event);

// The line of an event: `colour` adds ANSI escape sequences (console); the file never has them.
void format_line(std::string& out, const Event& event, bool colour);

// Formats an event's styled line on first use, into a buffer the caller provides.
class LineCache {
 public:
  explicit LineCache(std::string& buffer) : buffer_(buffer) {}
  std::string_view get(const Event& event) {
    if (!ready_) {
      buffer_.clear();
      format_styled(buffer_, event);
      ready_ = true;
    }
    return buffer_;
  }

 private:
  std::string& buffer_;
  bool ready_ = false;
};

// The event's styled line: the pipeline's shared one, or one formatted for this call.
std::string_view styled_line(const Event& event);

// "2025-03-22T12:00:00.123456Z"
void format_time_micros(std::string& out, TimePoint time);
// "2025-03-22T12:00:00.123Z" (milliseconds truncated)
std::string format_time_millis(TimePoint time);

// Text of a value as it appears after "name=": text in quotes with escapes, display values as
// they are (control characters escaped), numbers and booleans as such.
void format_value(std::string& out, const Value& value);

// Queues each line for the console's writer thread.
class ConsoleLayer : public Layer {
 public:
  explicit ConsoleLayer(std::shared_ptr<ConsoleWriter> writer) : writer_(std::move(writer)) {}
  void on_event(const Event& event) override;

 private:
  std::shared_ptr<ConsoleWriter> writer_;
};

// Queues each line for the daily file's writer thread.
class FileLayer : public Layer {
 public:
  explicit FileLayer(std::shared_ptr<FileWriter> writer) : writer_(std::move(writer)) {}
  void on_event(const Event& event) override;

 private:
  std::shared_ptr<FileWriter> writer_;
};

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
