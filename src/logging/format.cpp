/*
 * Renders events and span headers into styled lines: a UTC timestamp, a padded level, the entered
 * spans' cached lines, the target, the message and the fields, ending in a line feed. Styling goes
 * in through styled::append_style, and format_line turns the result into coloured or plain text.
 * Messages and field values pass through append_escaped so none of them can split a line. Numbers,
 * times and strings each get a fixed textual form.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "logging/pipeline.hpp"
#include "logging/span_data.hpp"
#include "logging/styled.hpp"

namespace logging {

namespace {

using styled::Style;

Style level_style(Level level) {
  switch (level) {
    case Level::Trace:
      return Style::Trace;
    case Level::Debug:
      return Style::Debug;
    case Level::Info:
      return Style::Info;
    case Level::Warn:
      return Style::Warn;
    case Level::Error:
      return Style::Error;
  }
  return Style::Reset;
}

// Each is five characters wide, padded on the left, so whatever follows the level lines up in
// columns.
std::string_view level_text(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return "";
}

void append_unicode_escape(std::string& out, unsigned code_point) {
  fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code_point);
}

// Appends `text` so that it cannot break the line: control characters (C0, DEL, C1) and the
// Unicode line and paragraph separators are written as escapes. In quoted form quotes and
// backslashes are escaped too. Invalid UTF-8 is copied as it is: it cannot end a line.
void append_escaped(std::string& out, std::string_view text, bool quoted) {
  // 0xc2 and 0xe2 are the lead bytes of the C1 controls and of U+2028/U+2029; they only stop the
  // fast copy, and the checks below decide whether an escape is due.
  const auto needs_escape = [quoted](unsigned char c) {
    return c < 0x20 || c == 0x7f || c == 0xc2 || c == 0xe2 || (quoted && (c == '"' || c == '\\'));
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Runs of bytes needing no escape are copied with one append.
    std::size_t run = i;
    while (run < n && !needs_escape(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    if (run == n) return;
    i = run;
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_unicode_escape(out, c);
      ++i;
    } else if (c == 0xc2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      append_unicode_escape(out, static_cast<unsigned char>(text[i + 1]));  // C1 control
      i += 2;
    } else if (c == 0xe2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      append_unicode_escape(out, 0x2000u + static_cast<unsigned char>(text[i + 2]) - 0x80u);
      i += 3;
    } else {
      // A lead byte without a matching sequence after it, or one cut off at the end, is copied as
      // it stands.
      out += static_cast<char>(c);
      ++i;
    }
  }
}

void append_double(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // fmt's shortest form is then adjusted: "1e+20" loses its '+' to become "1e20", and "3" gains
  // ".0" so a whole number still reads as a floating value.
  const std::size_t start = out.size();
  fmt::format_to(std::back_inserter(out), "{}", v);
  std::string_view written(out.data() + start, out.size() - start);
  if (const auto e = written.find("e+"); e != std::string_view::npos) {
    out.erase(start + e + 1, 1);
  } else if (written.find_first_of(".e") == std::string_view::npos) {
    out += ".0";
  }
}

void append_digits_2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// Appends "YYYY-MM-DDTHH:MM:SS" for the second of `secs`, cached per thread.
void append_date_time(std::string& out, std::int64_t secs) {
  // INT64_MIN as the initial key makes the first call on each thread format; later lines within
  // the same second copy the cached 19 characters.
  thread_local std::int64_t cached_secs = INT64_MIN;
  thread_local char cached[20];
  if (secs != cached_secs) {
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // gmtime_r converts to UTC into the local tm, not a shared static one.
    gmtime_r(&t, &tm);
    std::string s;
    s.reserve(19);
    fmt::format_to(std::back_inserter(s), "{:04}-", tm.tm_year + 1900);
    append_digits_2(s, static_cast<unsigned>(tm.tm_mon + 1));
    s += '-';
    append_digits_2(s, static_cast<unsigned>(tm.tm_mday));
    s += 'T';
    append_digits_2(s, static_cast<unsigned>(tm.tm_hour));
    s += ':';
    append_digits_2(s, static_cast<unsigned>(tm.tm_min));
    s += ':';
    append_digits_2(s, static_cast<unsigned>(tm.tm_sec));
    std::memcpy(cached, s.data(), 19);
    cached_secs = secs;
  }
  out.append(cached, 19);
}

// Whole seconds (floored) and the sub-second part in nanoseconds.
std::pair<std::int64_t, std::int64_t> split_time(TimePoint time) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // Division truncates toward zero, so a negative remainder is folded into the previous second: -1
  // ns gives (-1, 999999999).
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  return {secs, frac};
}

void append_field(std::string& out, std::string_view name, const Value& value) {
  styled::append_style(out, Style::Italic);
  styled::append_raw(out, name);
  styled::append_style(out, Style::Reset);
  styled::append_style(out, Style::Dim);
  out += '=';
  styled::append_style(out, Style::Reset);
  format_value(out, value);
}

}  // namespace

void format_time_micros(std::string& out, TimePoint time) {
  const auto [secs, frac] = split_time(time);
  append_date_time(out, secs);
  // The sub-second part is truncated to microseconds: 123456789 ns gives ".123456Z".
  fmt::format_to(std::back_inserter(out), ".{:06}Z", frac / 1000);
}

std::string format_time_millis(TimePoint time) {
  const auto [secs, frac] = split_time(time);
  std::string out;
  append_date_time(out, secs);
  // Truncated to milliseconds: 123456789 ns gives ".123Z".
  fmt::format_to(std::back_inserter(out), ".{:03}Z", frac / 1'000'000);
  return out;
}

void format_value(std::string& out, const Value& value) {
  struct Visitor {
    std::string& out;
    void operator()(std::int64_t v) const { fmt::format_to(std::back_inserter(out), "{}", v); }
    void operator()(std::uint64_t v) const { fmt::format_to(std::back_inserter(out), "{}", v); }
    void operator()(double v) const { append_double(out, v); }
    void operator()(bool v) const { out += v ? "true" : "false"; }
    // Text values are quoted, with quotes and backslashes escaped; Display values are written
    // bare, escaped only against controls and line separators.
    void operator()(const Text& v) const {
      out += '"';
      append_escaped(out, v.value, true);
      out += '"';
    }
    void operator()(const Display& v) const { append_escaped(out, v.value, false); }
  };
  std::visit(Visitor{out}, value.storage());
}

void detail::SpanData::render() {
  line.clear();
  // line_room only grows, so after the first render the reserve usually covers the new line in one
  // allocation.
  line.reserve(line_room);
  styled::append_style(line, Style::Bold);
  styled::append_raw(line, name);
  if (!fields.empty()) {
    line += '{';
    styled::append_style(line, Style::Reset);
    bool first = true;
    for (const Field& field : fields) {
      if (!first) line += ' ';
      first = false;
      append_field(line, field.name, field.value);
    }
    styled::append_style(line, Style::Bold);
    line += '}';
  }
  styled::append_style(line, Style::Reset);
  line_room = std::max(line_room, line.size());
}

void format_styled(std::string& out, const Event& event) {
  styled::append_style(out, Style::Dim);
  format_time_micros(out, event.time);
  styled::append_style(out, Style::Reset);
  out += ' ';
  styled::append_style(out, level_style(event.level));
  out += level_text(event.level);
  styled::append_style(out, Style::Reset);
  out += ' ';

  // Each entered span adds its pre-rendered line followed by ':'; the span's mutex is held only
  // while that line is copied.
  const auto& spans = detail::entered_spans();
  if (!spans.empty()) {
    for (const detail::SpanData* span : spans) {
      {
        std::lock_guard lock(span->mutex);
        out += span->line;
      }
      styled::append_style(out, Style::Dim);
      out += ':';
      styled::append_style(out, Style::Reset);
    }
    out += ' ';
  }

  styled::append_style(out, Style::Dim);
  styled::append_raw(out, event.target);
  out += ':';
  styled::append_style(out, Style::Reset);

  if (!event.message.empty()) {
    out += ' ';
    append_escaped(out, event.message, false);
  }
  for (const Field& field : event.fields) {
    out += ' ';
    append_field(out, field.name, field.value);
  }
  // Every line ends in a line feed, which LineChunks::append asserts and the file writer relies
  // on.
  out += '\n';
}

// Built in styled form in a local string first, then rendered coloured or plain onto the end of
// `out`.
void format_line(std::string& out, const Event& event, bool colour) {
  std::string line;
  line.reserve(256);
  format_styled(line, event);
  if (colour) {
    styled::render_coloured(out, line);
  } else {
    styled::render_plain(out, line);
  }
}

}  // namespace logging
