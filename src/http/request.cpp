/*
 * Finds a header's value by scanning the fields in order, ASCII case ignored; the first match
 * wins.
 */
#include "http/request.hpp"

#include "text/ascii.hpp"

namespace http {

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (text::iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace http
