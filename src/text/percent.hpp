#pragma once

// Percent-decoding of URL paths and query parts.

#include <optional>
#include <string>
#include <string_view>

namespace text {

enum class Plus {
  Keep,     // paths: '+' is itself
  AsSpace,  // form-encoded queries: '+' is a blank
};

// Decodes every %XX (two hexadecimal digits, either case) to its byte; a '%' not followed by
// two hexadecimal digits stays as it is. The result may not be UTF-8.
std::string percent_decode(std::string_view text, Plus plus = Plus::Keep);

// The same, or nothing when the decoded bytes are not UTF-8.
std::optional<std::string> percent_decode_utf8(std::string_view text, Plus plus = Plus::Keep);

}  // namespace text
