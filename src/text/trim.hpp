#pragma once

// Trimming blanks at both ends of a text.

#include <string_view>

namespace text {

// The blanks of HTTP header values and lists (optional white space).
inline constexpr std::string_view kSpaceTab = " \t";
// The ASCII white space of C's isspace.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\v\f\r";

// `text` without the bytes of `blanks` at either end.
std::string_view trim(std::string_view text, std::string_view blanks) noexcept;

// Unicode's White_Space property (the ASCII blanks, U+0085, no-break spaces, the spaces of
// U+2000 to U+200A, line and paragraph separators...).
bool is_unicode_whitespace(char32_t c) noexcept;

// `text` without Unicode white space at either end. Bytes that are not UTF-8 are never
// white space.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

}  // namespace text
