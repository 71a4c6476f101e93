/*
 * Turns a styled log line into its two final forms. The shared render loop copies the text between
 * marks: render_plain drops each mark's code, and render_coloured replaces it with an ANSI
 * sequence. append_raw writes text so that it cannot be read as marks.
 */
#include "logging/styled.hpp"

#include <cstring>

namespace logging::styled {

namespace {

std::string_view sequence(char code) {
  switch (static_cast<Style>(code)) {
    case Style::Reset:
      return "\x1b[0m";
    case Style::Dim:
      return "\x1b[2m";
    case Style::Bold:
      return "\x1b[1m";
    case Style::Italic:
      return "\x1b[3m";
    case Style::Trace:
      return "\x1b[35m";
    case Style::Debug:
      return "\x1b[34m";
    case Style::Info:
      return "\x1b[32m";
    case Style::Warn:
      return "\x1b[33m";
    case Style::Error:
      return "\x1b[31m";
  }
  // A code outside Style yields an empty sequence, so an unknown mark vanishes from the coloured
  // form just as it does from the plain one.
  return {};
}

// Copies the text between marks and hands each mark's code to `on_mark`; ESC ESC is copied as
// one ESC.
template <class OnMark>
void render(std::string& out, std::string_view text, OnMark on_mark) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* found = std::memchr(p, kMark, static_cast<std::size_t>(end - p));
    const char* mark = found ? static_cast<const char*>(found) : end;
    out.append(p, static_cast<std::size_t>(mark - p));
    if (mark == end) return;
    if (mark + 1 == end) return;  // a cut mark: nothing to render
    if (mark[1] == kMark) {
      out += kMark;
    } else {
      on_mark(mark[1]);
    }
    // Skips both bytes of the pair, whether it was a mark or a doubled ESC.
    p = mark + 2;
  }
}

}  // namespace

void append_raw(std::string& out, std::string_view text) {
  // Text without ESC is copied in one append. Otherwise every ESC is written twice, and render
  // later turns the pair back into one.
  if (text.find(kMark) == std::string_view::npos) {
    out += text;
    return;
  }
  for (const char c : text) {
    if (c == kMark) out += kMark;
    out += c;
  }
}

void render_plain(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  render(out, text, [](char) {});
}

void render_coloured(std::string& out, std::string_view text) {
  // A quarter more is reserved because each two-byte mark grows into a four- or five-byte ANSI
  // sequence.
  out.reserve(out.size() + text.size() + text.size() / 4);
  render(out, text, [&out](char code) { out += sequence(code); });
}

}  // namespace logging::styled
