/*
 * Builds handler answers. json and text add one content-type field, and empty adds none.
 * set_header keeps at most one field per name, so header() then returns the value just set.
 */
#include "http/response.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace http {

Response Response::json(unsigned status, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("content-type", "application/json");
  r.body = std::move(body);
  return r;
}

Response Response::text(unsigned status, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

Response& Response::set_header(std::string_view name, std::string value) {
  // Erasing before appending moves the field to the end of the send order, spelled as the caller
  // gave it.
  std::erase_if(headers, [&](const auto& h) { return text::iequals(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
  return *this;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (text::iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace http
