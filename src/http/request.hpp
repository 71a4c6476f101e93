#pragma once

// One HTTP request as the route handlers see it. The server fills it on the connection's
// coroutine, reading the whole body first, and hands it to the handler on the blocking pool.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Largest request body the server reads for a handler (2 MiB).
inline constexpr std::size_t kBodyLimit = 2'097'152;

struct Request {
  std::string method;   // "GET", "POST", ... as received
  std::string target;   // the request target as received: path and query
  std::string path;     // the path part of the target, not decoded
  std::string query;    // what follows '?', without it; empty when there is none
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  // Header fields in the order received; names as received.
  std::vector<std::pair<std::string, std::string>> headers;
  // Raw (not decoded) values of the pattern's `:param` segments, in order.
  std::vector<std::string> path_params;
  std::string body;
  // The body is longer than kBodyLimit; `body` is empty and the rest was not read.
  bool body_too_large = false;
  // Text of a failure while reading the body ("" when it was read whole).
  std::string body_error;

  // The value of the first field named `name`, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

}  // namespace http
