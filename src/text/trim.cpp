/*
 * Trims either a given byte set or Unicode white space from both ends and returns a view into the
 * input. The Unicode form decodes one character at a time with decode_utf8 and stops, on each
 * side, at the first character that is not white space.
 */
#include "text/trim.hpp"

#include "text/utf8.hpp"

namespace text {

std::string_view trim(std::string_view text, std::string_view blanks) noexcept {
  const auto first = text.find_first_not_of(blanks);
  // Text made only of blanks, or empty text, gives an empty view.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool is_unicode_whitespace(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
  auto whitespace_at = [&](std::size_t at, std::size_t end) {
    const auto c = decode_utf8(text, at);
    return c && at + c->length <= end && is_unicode_whitespace(c->code_point) ? c->length : 0;
  };
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = whitespace_at(begin, text.size());
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The last character starts at most three continuation bytes before the end.
    std::size_t at = end - 1;
    // For "x\xE3\x80\x80" (x, U+3000) `at` steps back from 3 to the lead byte at 1. U+3000 decodes
    // there and ends exactly at 4, so `end` becomes 1.
    while (at > begin && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
      --at;
    }
    const std::size_t n = whitespace_at(at, end);
    // A character that stops short of `end`, for example before a stray continuation byte, ends
    // the trim there.
    if (n == 0 || at + n != end) break;
    end = at;
  }
  return text.substr(begin, end - begin);
}

}  // namespace text
