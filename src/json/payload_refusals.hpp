#pragma once

// The texts of the payload reader's refusals, all in one place: the syntax messages (400),
// the data messages (422) with the descriptions of the values they name, and the position
// that ends every detail. PayloadError (json/payload_reader.hpp) puts the class's prefix
// around the detail.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace json {

// --- syntax messages: the body is not well-formed JSON -------------------------------------

inline constexpr std::string_view kEofWhileValue = "EOF while parsing a value";
inline constexpr std::string_view kEofWhileObject = "EOF while parsing an object";
inline constexpr std::string_view kEofWhileList = "EOF while parsing a list";
inline constexpr std::string_view kEofWhileString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedCommaOrBrace = "expected `,` or `}`";
inline constexpr std::string_view kExpectedCommaOrBracket = "expected `,` or `]`";
inline constexpr std::string_view kKeyMustBeAString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";

// --- data messages: well-formed JSON that does not fit the record ---------------------------

// "invalid type: {found}, expected {expected}"
std::string invalid_type_text(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value_text(std::string_view found, std::string_view expected);
// "invalid length {found}, expected {expected}"
std::string invalid_length_text(std::size_t found, std::string_view expected);
// "duplicate field `{key}`"
std::string duplicate_field_text(std::string_view key);
// "missing field `{name}`"
std::string missing_field_text(std::string_view name);
// "unknown variant `{found}`, expected ..." with the variants in backquotes.
std::string unknown_variant_text(std::string_view found,
                                 std::span<const std::string_view> variants);

// What the data messages say was expected (besides a record's own description).
inline constexpr std::string_view kExpectingString = "a string";
inline constexpr std::string_view kExpectingI32 = "i32";
inline constexpr std::string_view kExpectingU32 = "u32";
inline constexpr std::string_view kExpectingSequence = "a sequence";
inline constexpr std::string_view kExpectingVariantIdentifier = "variant identifier";
inline constexpr std::string_view kExpectingUnit = "unit";

// How the data messages name the value found.
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundTrue = "boolean `true`";
inline constexpr std::string_view kFoundFalse = "boolean `false`";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
std::string found_integer(std::uint64_t value);
std::string found_integer(std::int64_t value);
std::string found_real(double value);
std::string found_string(std::string_view value);

// --- the detail ---------------------------------------------------------------------------

// "{path}{message} at line L column C" for a fault detected after `index` bytes of `input`:
// lines count from 1, C counts the bytes of that line read. `path` is empty or ends in ": ".
std::string located(std::string_view path, std::string_view message, std::string_view input,
                    std::size_t index);

}  // namespace json
