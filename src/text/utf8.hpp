#pragma once

// UTF-8: where bytes stop being well-formed, decoding one character, appending one.
// Well-formed means what Unicode allows: no overlong forms, no surrogates, nothing past
// U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// The first ill-formed sequence: its index and how many bytes of it were read before the
// fault was seen (0 when the text ends inside the sequence).
struct Utf8Fault {
  std::size_t index = 0;
  std::size_t length = 0;

  // "invalid utf-8 sequence of {length} bytes from index {index}", or "incomplete utf-8 byte
  // sequence from index {index}" when the text ends inside the sequence.
  std::string message() const;

  friend bool operator==(const Utf8Fault&, const Utf8Fault&) = default;
};

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) noexcept;

inline bool is_utf8(std::string_view bytes) noexcept {
  return !find_utf8_fault(bytes).has_value();
}

// One character and the bytes it takes.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// The character that starts at `at` (< bytes.size()), or nothing when no well-formed one
// does.
std::optional<Decoded> decode_utf8(std::string_view bytes, std::size_t at) noexcept;

// The number of characters (code points) of well-formed UTF-8: the bytes that do not continue a
// sequence.
std::size_t count_code_points(std::string_view utf8) noexcept;

// The length of the longest start of well-formed UTF-8 `utf8` that is at most `max_bytes` long
// and splits no character.
std::size_t utf8_prefix_length(std::string_view utf8, std::size_t max_bytes) noexcept;

// Appends `code_point` (at most U+10FFFF) in its UTF-8 form.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace text
