#pragma once

// A log line is formatted once, in styled form: the text of the line with a style mark where
// the console changes colour. The console's writer turns each mark into its ANSI sequence, the
// file's writer drops the marks, so both sinks share one formatting pass and the request's
// thread does neither.
//
// A mark is ESC followed by one code byte. Values and messages are escaped when formatted and
// never hold an ESC of their own; the few parts written as they are (targets, span and field
// names) have theirs doubled by append_raw, and ESC ESC renders as one ESC in both forms.

#include <string>
#include <string_view>

namespace logging::styled {

inline constexpr char kMark = '\x1b';

enum class Style : char {
  Reset = 'r',
  Dim = 'd',
  Bold = 'b',
  Italic = 'i',
  Trace = 'T',
  Debug = 'D',
  Info = 'I',
  Warn = 'W',
  Error = 'E',
};

inline void append_style(std::string& out, Style style) {
  const char mark[2] = {kMark, static_cast<char>(style)};
  out.append(mark, 2);
}

// Appends `text` as it is, doubling any ESC so that it cannot read as a mark.
void append_raw(std::string& out, std::string_view text);

// Appends the line(s) without marks (the file's form).
void render_plain(std::string& out, std::string_view text);
// Appends the line(s) with each mark replaced by its ANSI sequence (the console's form).
void render_coloured(std::string& out, std::string_view text);

}  // namespace logging::styled
