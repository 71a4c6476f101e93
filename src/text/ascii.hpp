#pragma once

// ASCII character helpers: letter case and hexadecimal digits. Bytes outside ASCII are left
// as they are.

#include <string>
#include <string_view>

namespace text {

constexpr char to_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with its ASCII capitals lowered.
std::string to_lower(std::string_view text);

// Equality ignoring ASCII letter case.
bool iequals(std::string_view a, std::string_view b) noexcept;

// Whether `text` ends with `suffix`, ignoring ASCII letter case.
bool iends_with(std::string_view text, std::string_view suffix) noexcept;

// The value of a hexadecimal digit (either case), or -1 for anything else. Takes a code point
// so that decoders of characters and of bytes share it.
constexpr int hex_value(char32_t c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
constexpr int hex_value(char c) noexcept {
  return hex_value(static_cast<char32_t>(static_cast<unsigned char>(c)));
}

constexpr bool is_hex_digit(char32_t c) noexcept {
  return hex_value(c) >= 0;
}

}  // namespace text
