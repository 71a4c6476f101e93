#pragma once

// The generic half of the handler frame: pulling a path integer out of a request and
// checking that the request carries a JSON body that can be read, with the framework's own
// plain-text refusals. Decoding the body into a payload is the caller's (it knows the type).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/request.hpp"
#include "http/response.hpp"

namespace http::extract {

// Target of the notes kept about requests refused before their handler runs. TRACE only:
// the default filter hides them, widening it shows why a client was turned away.
inline constexpr std::string_view kRejectionTarget = "http::rejection";

// A plain-text refusal, noted at TRACE under kRejectionTarget with its status, its body and
// the kind of refusal.
Response reject(unsigned status, std::string body, std::string_view kind);

// Name of the 64-bit signed integer type in the path refusal.
inline constexpr std::string_view kI64 = "i64";

// An optional '+' or '-', then one or more decimal digits and nothing else, within the
// 64-bit signed range.
std::optional<std::int64_t> parse_i64(std::string_view digits) noexcept;

// The path parameter at `index` as a 64-bit signed integer, or the 400 refusal
// "Invalid URL: Cannot parse `{segment}` to a `i64`".
std::variant<std::int64_t, Response> path_integer(const Request& request, std::size_t index = 0);

// True when the value names a JSON media type: type application and subtype json, or a
// subtype ending in "+json", ASCII case ignored, parameters allowed.
bool is_json_content_type(std::string_view value) noexcept;

// The checks made before a JSON body is decoded, in their order: content type (415), size
// (413), read failure (400). None when the body can be decoded.
std::optional<Response> json_body_checks(const Request& request);

}  // namespace http::extract
