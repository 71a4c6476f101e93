/*
 * Builds uniform deadlines and parses the override value, refusing anything that is not a positive
 * number or is above kLongestDeadline.
 */
#include "http/deadlines.hpp"

#include "http/runtime.hpp"

namespace http {

Deadlines Deadlines::all(std::chrono::milliseconds each) {
  return Deadlines{each, each, each, each, each};
}

std::optional<std::chrono::milliseconds> parse_deadline(std::string_view value) {
  const auto n = parse_positive_number(value);
  // 86400000 (24 hours) passes; 86400001 does not.
  if (!n || *n > static_cast<std::uint64_t>(kLongestDeadline.count())) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*n));
}

}  // namespace http
