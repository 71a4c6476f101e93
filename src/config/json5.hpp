#pragma once

#include <string>
#include <string_view>

#include "config/value.hpp"

namespace config::json5 {

// Reads a JSON5 document (comments, trailing commas, unquoted keys, single-quoted strings,
// hexadecimal numbers, Infinity and NaN). Every value carries `origin`.
// Throws ParseError with "<what went wrong> at line L column C".
Value parse(std::string_view text, const std::string& origin);

}  // namespace config::json5
