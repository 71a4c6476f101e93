#pragma once

// Date-times of the system: a calendar date and a time of day to the nanosecond, without
// zone; every one of them is a UTC clock time.
//
// Text forms:
// - stored: "YYYY-MM-DD HH:MM:SS" then, only when the fraction is not zero, a point and 3, 6
//   or 9 digits (the fewest that hold it exactly): 10:30:05.120, 10:30:05.123456,
//   10:30:05.123456700;
// - JSON: the same with "T" between date and time (2024-03-01T09:15:00), no zone.
// Reading a column accepts TEXT (the forms listed at DateTime::parse), INTEGER (Unix seconds)
// and REAL (a Julian day number); anything else is "invalid datetime: {}".

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sql/row.hpp"

namespace models::datetime {

class DateTime {
 public:
  // 1970-01-01 00:00:00.
  constexpr DateTime() = default;

  // Nothing when the value lies outside years 0000 to 9999 or a field is out of range.
  static std::optional<DateTime> from_civil(int year, unsigned month, unsigned day, unsigned hour,
                                            unsigned minute, unsigned second,
                                            std::uint32_t nanosecond = 0);
  static std::optional<DateTime> from_unix(std::int64_t seconds, std::uint32_t nanosecond = 0);
  // A Julian day number: (value - 2440587.5) days after 1970-01-01 00:00:00.
  static std::optional<DateTime> from_julian_day(double value);
  // The text forms a stored date-time may take. Every form starts with YYYY-MM-DD; a fraction
  // is a point and digits, read to the nanosecond; a zone or offset is accepted and dropped
  // (the clock time stays as written):
  //   date [T|t|blank] HH:MM:SS[.f] then Z|z or ±HH:MM
  //   date blank HH:MM[:SS[.f]] optionally followed by Z or ±HH:MM
  //   date T HH:MM[:SS[.f]] optionally followed by Z or ±HH:MM
  static std::optional<DateTime> parse(std::string_view text);
  static DateTime from_sys_time(std::chrono::system_clock::time_point time);
  // The current UTC time.
  static DateTime now_utc();

  std::int64_t unix_seconds() const noexcept { return seconds_; }
  std::uint32_t nanosecond() const noexcept { return nanos_; }

  int year() const noexcept;
  unsigned month() const noexcept;
  unsigned day() const noexcept;
  unsigned hour() const noexcept;
  unsigned minute() const noexcept;
  unsigned second() const noexcept;

  // "2024-03-01 09:15:00.120": the text stored in (and bound to) the database.
  std::string to_db_text() const;
  // "2024-03-01T09:15:00.120": the JSON form.
  std::string to_json_text() const;

  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  constexpr DateTime(std::int64_t seconds, std::uint32_t nanos)
      : seconds_(seconds), nanos_(nanos) {}

  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
};

// Whole seconds from `from` to `to`, truncated toward zero (negative when `to` is earlier).
std::int64_t whole_seconds_between(const DateTime& from, const DateTime& to);

// JSON value: the JSON text form as a string.
void to_json(nlohmann::json& j, const DateTime& value);
void to_json(nlohmann::ordered_json& j, const DateTime& value);

}  // namespace models::datetime

template <>
struct sql::ColumnDecoder<models::datetime::DateTime> {
  // TEXT, INTEGER or REAL; a BLOB is a type mismatch; NULL and unreadable values are
  // "invalid datetime: {}".
  static models::datetime::DateTime decode(const ColumnValue& value);
};
