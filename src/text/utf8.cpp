/*
 * Validates, decodes, measures and appends UTF-8. lead_of gives each lead byte's sequence width
 * and the narrowed range of its second byte; that range is what refuses overlong forms, surrogates
 * and code points past U+10FFFF. find_utf8_fault applies it across a whole text, decode_utf8 to
 * one character. The counting and prefix helpers only tell continuation bytes apart, so they
 * expect well-formed input.
 */
#include "text/utf8.hpp"

#include <fmt/format.h>

namespace text {

namespace {

// The allowed range of the second byte of a sequence led by `lead`, and the sequence's width;
// width 0 for a byte that leads nothing. Later bytes are always 0x80 to 0xBF.
struct Lead {
  std::size_t width = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

// 0xC0, 0xC1, 0xF5 to 0xFF and bare continuation bytes all get width 0.
constexpr Lead lead_of(unsigned char lead) noexcept {
  if (lead < 0x80) return {1};
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};  // below: overlong
  if (lead == 0xED) return {3, 0x80, 0x9F};  // above: surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};  // below: overlong
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // above: past U+10FFFF
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  return {};
}

constexpr bool continuation(unsigned char c) noexcept {
  return c >= 0x80 && c <= 0xBF;
}

}  // namespace

std::string Utf8Fault::message() const {
  if (length == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", index);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, index);
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = lead_of(s[i]);
    if (lead.width == 0) return Utf8Fault{i, 1};
    for (std::size_t k = 1; k < lead.width; ++k) {
      if (i + k >= n) return Utf8Fault{i, 0};
      const unsigned char c = s[i + k];
      const bool ok = k == 1 ? (c >= lead.low && c <= lead.high) : continuation(c);
      // k counts the bytes already accepted: "\xE0\x80\x80" fails at its second byte, which is
      // below 0xA0, as {0, 1}.
      if (!ok) return Utf8Fault{i, k};
    }
    i += lead.width;
  }
  return std::nullopt;
}

std::optional<Decoded> decode_utf8(std::string_view bytes, std::size_t at) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const Lead lead = lead_of(s[at]);
  // The whole sequence must fit before any byte past `at` is read; `at` itself must already be in
  // range.
  if (lead.width == 0 || at + lead.width > bytes.size()) return std::nullopt;
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // kLeadBits keeps the lead byte's payload bits for its width. For "\xE2\x82\xAC": 0xE2 & 0x0F =
  // 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
  char32_t code_point = s[at] & kLeadBits[lead.width];
  for (std::size_t k = 1; k < lead.width; ++k) {
    const unsigned char c = s[at + k];
    const bool ok = k == 1 ? (c >= lead.low && c <= lead.high) : continuation(c);
    if (!ok) return std::nullopt;
    code_point = (code_point << 6) | (c & 0x3F);
  }
  return Decoded{code_point, lead.width};
}

std::size_t count_code_points(std::string_view utf8) noexcept {
  std::size_t count = 0;
  for (const char c : utf8) {
    if (!continuation(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

std::size_t utf8_prefix_length(std::string_view utf8, std::size_t max_bytes) noexcept {
  if (utf8.size() <= max_bytes) return utf8.size();
  // Backs off from the byte just past the limit until that byte starts a character. With
  // "a\xC3\xA9" and max_bytes 2, utf8[2] is a continuation byte, so the prefix is 1.
  std::size_t length = max_bytes;
  while (length > 0 && continuation(static_cast<unsigned char>(utf8[length]))) --length;
  return length;
}

void append_utf8(std::string& out, char32_t cp) {
  // The branch follows how many bits the code point needs: up to 7, 11, 16 or 21.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace text
