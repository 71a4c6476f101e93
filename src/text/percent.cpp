/*
 * Decodes percent escapes byte by byte into a new string, turning '+' into a blank only when
 * asked; the UTF-8 variant decodes first, then drops any result that is not well-formed.
 */
#include "text/percent.hpp"

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace text {

std::string percent_decode(std::string_view text, Plus plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digit positions must lie inside the text: in "a%4" the '%' and the '4' are copied as
    // they are.
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plus == Plus::AsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::optional<std::string> percent_decode_utf8(std::string_view text, Plus plus) {
  std::string out = percent_decode(text, plus);
  if (!is_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace text
