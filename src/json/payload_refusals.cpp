/*
 * Builds the texts of the payload reader's refusals. PayloadError turns its kind into a status and
 * a prefixed answer, and the *_text functions format the data messages. The found_* functions name
 * the offending value in the writer's debug notation, and located adds the fault's path and
 * position to a message.
 */
#include "json/payload_refusals.hpp"

#include <fmt/format.h>

#include "json/payload_reader.hpp"
#include "json/writer.hpp"

namespace json {

PayloadError::PayloadError(Kind k, std::string t) : kind(k), text(std::move(t)) {}

unsigned PayloadError::status() const noexcept {
  // Syntax faults answer 400; every other kind, which here means Data, answers 422.
  return kind == Kind::Syntax ? 400 : 422;
}

std::string PayloadError::body() const {
  if (kind == Kind::Syntax) return "Failed to parse the request body as JSON: " + text;
  return "Failed to deserialize the JSON body into the target type: " + text;
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length_text(std::size_t found, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", found, expected);
}

std::string duplicate_field_text(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string missing_field_text(std::string_view name) {
  return fmt::format("missing field `{}`", name);
}

std::string unknown_variant_text(std::string_view found,
                                 std::span<const std::string_view> variants) {
  std::string expected;
  // One variant gives "`a`", two give "`a` or `b`", three or more give "one of `a`, `b`, `c`"; an
  // empty list falls to the last branch and yields "one of " alone.
  if (variants.size() == 1) {
    expected = fmt::format("`{}`", variants[0]);
  } else if (variants.size() == 2) {
    expected = fmt::format("`{}` or `{}`", variants[0], variants[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", variants[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", found, expected);
}

std::string found_integer(std::uint64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string found_integer(std::int64_t value) {
  return fmt::format("integer `{}`", value);
}

// The value is written in debug notation, so 2 is named "floating point `2.0`" and a NaN "floating
// point `NaN`".
std::string found_real(double value) {
  return fmt::format("floating point `{}`", format_real_debug(value));
}

// debug_string quotes the text and escapes invisible characters, so what the refusal shows is what
// the body held.
std::string found_string(std::string_view value) {
  return "string " + debug_string(value);
}

std::string located(std::string_view path, std::string_view message, std::string_view input,
                    std::size_t index) {
  const std::string_view before = input.substr(0, index);
  const std::size_t last_newline = before.rfind('\n');
  // The column counts bytes from the start of the fault's line: for input "a\nbc" and index 4,
  // line_start is 2, so the column is 2.
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < line_start; ++k) {
    if (input[k] == '\n') ++line;
  }
  return fmt::format("{}{} at line {} column {}", path, message, line, index - line_start);
}

}  // namespace json
