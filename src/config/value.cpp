/*
 * Combines configuration values and prints numbers for them. set_entry lowercases a key, then
 * either inserts the value or hands it to merge_into, which recurses through nested tables.
 */
#include "config/value.hpp"

#include <fmt/format.h>
#include <charconv>
#include <cmath>

#include "text/ascii.hpp"

namespace config {

void merge_into(Value& base, Value over) {
  // Entries merge only when both sides are tables; a table laid over a scalar, or the reverse,
  // replaces the whole value.
  if (base.is_table() && over.is_table()) {
    auto& target = base.table();
    for (auto& [key, entry] : over.table()) {
      auto found = target.find(key);
      if (found == target.end()) {
        target.emplace(key, std::move(entry));
      } else {
        merge_into(found->second, std::move(entry));
      }
    }
    return;
  }
  // The replacement brings its own origin and raw text along.
  base = std::move(over);
}

void set_entry(Value::Table& table, std::string_view key, Value value) {
  auto lower = text::to_lower(key);
  auto found = table.find(lower);
  if (found == table.end()) {
    table.emplace(std::move(lower), std::move(value));
  } else {
    merge_into(found->second, std::move(value));
  }
}

std::string plain_decimal(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  // Fixed notation without a precision gives the shortest digits that read back the same.
  char buffer[400];
  // Fixed form of the largest double needs 309 digits and of the smallest subnormal about 326
  // characters, so 400 bytes holds any finite value.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", number);
  return std::string(buffer, end);
}

}  // namespace config
