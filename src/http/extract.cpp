/*
 * Checks request inputs before a handler runs. parse_i64 reads signed decimal integers without
 * overflowing, path_integer applies it to a path parameter, and is_json_content_type checks a
 * Content-Type against the token grammar of media types and their parameters. json_body_checks
 * chains the content type, size and read-error checks, and every refusal goes through reject,
 * which notes it at TRACE and builds the plain-text answer.
 */
#include "http/extract.hpp"

#include <fmt/format.h>

#include <limits>

#include "logging/logging.hpp"
#include "text/ascii.hpp"
#include "text/trim.hpp"

namespace http::extract {

namespace {

// The token characters of HTTP are letters, digits and fifteen symbols; anything else, including
// space, '/' and ';', ends or breaks a token.
bool is_tchar(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view t) noexcept {
  if (t.empty()) return false;
  for (char c : t) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

// Parameters after the media type: `; name=value` with a token or a quoted string as value.
bool valid_parameters(std::string_view rest) noexcept {
  // Each round expects a ';' at i, so callers pass the text from the first ';' on: ";
  // charset=utf-8" passes, "charset=utf-8" fails at once.
  std::size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] != ';') return false;
    ++i;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (i == rest.size()) return true;  // a trailing ';' is tolerated
    std::size_t start = i;
    while (i < rest.size() && is_tchar(rest[i])) ++i;
    if (i == start || i == rest.size() || rest[i] != '=') return false;
    ++i;
    if (i < rest.size() && rest[i] == '"') {
      ++i;
      bool closed = false;
      while (i < rest.size()) {
        // A backslash escapes the next character; one at the very end pushes i past the size, so
        // the loop ends with closed still false.
        if (rest[i] == '\\') {
          i += 2;
          continue;
        }
        if (rest[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        ++i;
      }
      if (!closed) return false;
    } else {
      start = i;
      while (i < rest.size() && is_tchar(rest[i])) ++i;
      if (i == start) return false;
    }
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
  }
  return true;
}

}  // namespace

Response reject(unsigned status, std::string body, std::string_view kind) {
  KV_TRACE(
      kRejectionTarget, "rejecting request",
      {{"status", static_cast<std::uint16_t>(status)}, {"body", body}, {"rejection_type", kind}});
  return Response::text(status, std::move(body));
}

std::optional<std::int64_t> parse_i64(std::string_view digits) noexcept {
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Accumulate negatively so that the smallest value fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // value*10 - digit stays at or above kMin exactly when value is at least (kMin+digit)/10,
    // since division truncates toward zero. With value -922337203685477580, digit 8 gives a bound
    // equal to value, and the result is kMin; digit 9 gives the bound -922337203685477579 and is
    // refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // Only "9223372036854775808" without '-' lands here, because kMin has no positive counterpart.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::variant<std::int64_t, Response> path_integer(const Request& request, std::size_t index) {
  const std::string_view segment =
      index < request.path_params.size() ? std::string_view(request.path_params[index]) : "";
  if (auto value = parse_i64(segment)) return *value;
  return reject(400, fmt::format("Invalid URL: Cannot parse `{}` to a `{}`", segment, kI64),
                "path integer");
}

bool is_json_content_type(std::string_view value) noexcept {
  // Readable as text: visible ASCII, blanks and tabs only.
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u >= 0x7F)) return false;
  }
  value = text::trim(value, text::kSpaceTab);
  const std::size_t semicolon = value.find(';');
  const std::string_view media_type = text::trim(value.substr(0, semicolon), text::kSpaceTab);
  if (semicolon != std::string_view::npos && !valid_parameters(value.substr(semicolon))) {
    return false;
  }
  const std::size_t slash = media_type.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = media_type.substr(0, slash);
  const std::string_view subtype = media_type.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return false;
  if (!text::iequals(type, "application")) return false;
  // The size above 5 keeps a bare "+json" subtype out, while "vnd.api+json" passes.
  return text::iequals(subtype, "json") ||
         (subtype.size() > 5 && text::iends_with(subtype, "+json"));
}

std::optional<Response> json_body_checks(const Request& request) {
  const auto type = request.header("Content-Type");
  // The content type is checked first, so a non-JSON request gets 415 even when its body was also
  // too large.
  if (!type || !is_json_content_type(*type)) {
    return reject(415, "Expected request with `Content-Type: application/json`",
                  "missing json content type");
  }
  if (request.body_too_large) {
    return reject(413, "Failed to buffer the request body: length limit exceeded",
                  "length limit exceeded");
  }
  if (!request.body_error.empty()) {
    return reject(400, fmt::format("Failed to buffer the request body: {}", request.body_error),
                  "failed to buffer body");
  }
  return std::nullopt;
}

}  // namespace http::extract
