#pragma once

// One HTTP answer as a route handler builds it. The server adds the framing (content-length,
// connection), the CORS headers and, for HEAD, drops the body.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

struct Response {
  unsigned status = 200;
  // Header fields in the order they are sent; names in lower case by convention.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // `body` with content-type "application/json".
  static Response json(unsigned status, std::string body);
  // `body` with content-type "text/plain; charset=utf-8".
  static Response text(unsigned status, std::string body);
  // No body, no content-type.
  static Response empty(unsigned status);

  // Replaces every field named `name` (ASCII case ignored) by one with `value`.
  Response& set_header(std::string_view name, std::string value);
  // The first field named `name` (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
};

}  // namespace http
