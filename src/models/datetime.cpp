/*
 * Converts between a UTC instant and its other forms. The instant is held as Unix seconds plus
 * nanoseconds; the other forms are civil calendar fields, date-time texts, Julian day numbers and
 * database column values. from_civil, from_julian_day and parse all end in from_unix, which
 * confines values to years 0000 to 9999 so the four-digit text forms fit. The accessors rebuild
 * the calendar fields from the seconds on each call through civil_from_days. format_with writes
 * them back in database or JSON form with the shortest exact fraction.
 */
#include "models/datetime.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace models::datetime {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Counts years from March, so January and February belong to the previous year and a leap day
  // falls at the end of the counted year.
  y -= m <= 2;
  // Floors negative years, so each era is a full 400-year cycle of 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The term (153*mp+2)/5 gives the days before month mp of the March-based year. For June, mp is
  // 3, giving (459+2)/5 = 92, the days of March to May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Shifts the count to 1970: for 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306, doe 135080,
  // and 4*146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) noexcept {
  z += 719468;
  // Inverse of days_from_civil: moves day 0 to the start of the March-based count, then floors
  // into 400-year eras.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The three divisions remove the leap days already passed in the era, so dividing by 365 yields
  // the year of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Moves January and February forward one year again, undoing the March-based year.
  return {y + (m <= 2), m, d};
}

constexpr bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Indexed by m - 1, so m must be 1 to 12. In from_civil the month checks run first, because ||
  // stops at the first failure.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// The representable span: years 0000 to 9999, which the four-digit text forms can show.
constexpr std::int64_t kMinSeconds = days_from_civil(0, 1, 1) * kSecondsPerDay;
// The last second of 9999-12-31. The lower bound is negative because year 0 precedes 1970.
constexpr std::int64_t kMaxSeconds = days_from_civil(9999, 12, 31) * kSecondsPerDay + 86399;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Rounds toward negative infinity: floor_div(-1, 86400) is -1, so one second before the epoch
  // lands on 1969-12-31, not on day 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A small cursor over a date-time text.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos == text.size(); }
  // Yields the byte as 0 to 255, or -1 past the end, so no character comparison matches at the
  // end.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text[pos]); }
  bool eat(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++pos;
    return true;
  }
  // Exactly n decimal digits.
  std::optional<unsigned> digits(int n) {
    // Fails without moving when fewer than n bytes remain or one of them is not a digit, so a
    // failed read leaves pos unchanged.
    if (pos + static_cast<std::size_t>(n) > text.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < n; ++i) {
      const char c = text[pos + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos += static_cast<std::size_t>(n);
    return value;
  }
};

// "+HH:MM" or "-HH:MM"; the value is dropped, only its shape is checked.
bool offset(Cursor& c) {
  // With "+05:30", the offset is consumed and the clock fields are used as written, without
  // shifting by the offset.
  if (!c.eat('+') && !c.eat('-')) return false;
  const auto h = c.digits(2);
  if (!h || *h > 23 || !c.eat(':')) return false;
  const auto m = c.digits(2);
  return m && *m <= 59;
}

}  // namespace

std::optional<DateTime> DateTime::from_unix(std::int64_t seconds, std::uint32_t nanosecond) {
  // The one range gate: nanoseconds below one second and seconds within years 0000 to 9999.
  if (nanosecond >= 1'000'000'000u || seconds < kMinSeconds || seconds > kMaxSeconds) {
    return std::nullopt;
  }
  return DateTime(seconds, nanosecond);
}

std::optional<DateTime> DateTime::from_civil(int year, unsigned month, unsigned day, unsigned hour,
                                             unsigned minute, unsigned second,
                                             std::uint32_t nanosecond) {
  // Days are checked against the month's real length, so 2023-02-29 is rejected and 2024-02-29
  // passes. A second of 60 is also refused.
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  const std::int64_t seconds = days_from_civil(year, month, day) * kSecondsPerDay +
                               std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  return from_unix(seconds, nanosecond);
}

std::optional<DateTime> DateTime::from_julian_day(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // 2440587.5 is the Julian day of 1970-01-01 00:00 UTC, so Julian day 2440588.0 gives 43200
  // seconds, which is noon.
  const double seconds = (value - 2440587.5) * 86400.0;
  // The upper bound is one past kMaxSeconds and exclusive, so fractions within the last
  // representable second still pass.
  if (!(seconds >= static_cast<double>(kMinSeconds) &&
        seconds < static_cast<double>(kMaxSeconds) + 1.0)) {
    return std::nullopt;
  }
  auto whole = static_cast<std::int64_t>(std::floor(seconds));
  // Rounding can reach a full second: a fraction of 0.9999999996 gives 999999999.6 ns, which
  // rounds to 1000000000 and is carried into whole. Near the top of the range that carry can push
  // whole past kMaxSeconds, and from_unix then returns nullopt.
  auto nanos = static_cast<std::int64_t>(std::llround((seconds - std::floor(seconds)) * 1e9));
  if (nanos >= 1'000'000'000) {
    ++whole;
    nanos -= 1'000'000'000;
  }
  return from_unix(whole, static_cast<std::uint32_t>(nanos));
}

std::optional<DateTime> DateTime::parse(std::string_view text) {
  Cursor c{text};
  // Each field must have exactly its digit count: "2024-5-01" fails here.
  const auto year = c.digits(4);
  if (!year || !c.eat('-')) return std::nullopt;
  const auto month = c.digits(2);
  if (!month || !c.eat('-')) return std::nullopt;
  const auto day = c.digits(2);
  if (!day) return std::nullopt;

  const int separator = c.peek();
  // A blank, T or t separates date and time. The t form is accepted only together with seconds and
  // a zone, which is checked after the zone.
  if (separator != ' ' && separator != 'T' && separator != 't') return std::nullopt;
  ++c.pos;

  const auto hour = c.digits(2);
  if (!hour || !c.eat(':')) return std::nullopt;
  const auto minute = c.digits(2);
  if (!minute) return std::nullopt;

  unsigned second = 0;
  std::uint32_t nanos = 0;
  // Seconds are optional: "2024-05-01 14:30" parses as 14:30:00.
  const bool has_seconds = c.eat(':');
  if (has_seconds) {
    const auto s = c.digits(2);
    if (!s) return std::nullopt;
    second = *s;
    if (c.eat('.')) {
      // Read to the nanosecond; further digits are accepted and dropped.
      int count = 0;
      while (c.peek() >= '0' && c.peek() <= '9') {
        // Digits past the ninth are consumed but not added. ".5" gives 5, which the scaling below
        // turns into 500000000 ns.
        if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
        ++count;
        ++c.pos;
      }
      // A dot without digits, as in "12:00:00.", is rejected.
      if (count == 0) return std::nullopt;
      for (int i = count; i < 9; ++i) nanos *= 10;
    }
  }

  // What may follow the time: RFC 3339 (seconds present, "T", "t" or a blank) needs a zone
  // and takes "z" too; the other forms take nothing, "Z" or an offset, and a "t" separator
  // only comes with RFC 3339.
  bool has_zone = false;
  if (c.eat('Z')) {
    has_zone = true;
  } else if (c.peek() == 'z') {
    // Lower-case z is refused unless seconds were given.
    if (!has_seconds) return std::nullopt;
    ++c.pos;
    has_zone = true;
  } else if (c.peek() == '+' || c.peek() == '-') {
    if (!offset(c)) return std::nullopt;
    has_zone = true;
  }
  // Any character left over, such as a second zone, fails the whole parse.
  if (!c.at_end()) return std::nullopt;
  if (separator == 't' && !(has_seconds && has_zone)) return std::nullopt;

  // from_civil makes the range checks that parse skipped: month, day of month, hour up to 23,
  // minute up to 59, second up to 59.
  return from_civil(static_cast<int>(*year), *month, *day, *hour, *minute, second, nanos);
}

DateTime DateTime::from_sys_time(std::chrono::system_clock::time_point time) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // Flooring keeps nanos in 0 to 999999999 before 1970: -1 ns becomes second -1 with 999999999 ns.
  const std::int64_t seconds = floor_div(ns, 1'000'000'000);
  const auto nanos = static_cast<std::uint32_t>(ns - seconds * 1'000'000'000);
  return DateTime(seconds, nanos);
}

DateTime DateTime::now_utc() {
  return from_sys_time(std::chrono::system_clock::now());
}

int DateTime::year() const noexcept {
  // Every accessor recomputes from seconds_. floor_div keeps times before 1970 on the right
  // calendar day.
  return static_cast<int>(civil_from_days(floor_div(seconds_, kSecondsPerDay)).year);
}
unsigned DateTime::month() const noexcept {
  return civil_from_days(floor_div(seconds_, kSecondsPerDay)).month;
}
unsigned DateTime::day() const noexcept {
  return civil_from_days(floor_div(seconds_, kSecondsPerDay)).day;
}
unsigned DateTime::hour() const noexcept {
  // Seconds since that day's midnight, kept in 0 to 86399 even when seconds_ is negative.
  return static_cast<unsigned>((seconds_ - floor_div(seconds_, kSecondsPerDay) * kSecondsPerDay) /
                               3600);
}
unsigned DateTime::minute() const noexcept {
  return static_cast<unsigned>(
      ((seconds_ - floor_div(seconds_, kSecondsPerDay) * kSecondsPerDay) % 3600) / 60);
}
unsigned DateTime::second() const noexcept {
  return static_cast<unsigned>((seconds_ - floor_div(seconds_, kSecondsPerDay) * kSecondsPerDay) %
                               60);
}

namespace {

std::string format_with(const DateTime& value, char separator) {
  std::string out =
      fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", value.year(), value.month(), value.day(),
                  separator, value.hour(), value.minute(), value.second());
  // 250000000 ns prints ".250" and 1000 ns prints ".000001", but 1500 ns needs all nine digits:
  // ".000001500".
  const std::uint32_t ns = value.nanosecond();
  // The fewest of 3, 6 or 9 digits that hold the fraction exactly; none when it is zero.
  if (ns == 0) {
  } else if (ns % 1'000'000 == 0) {
    out += fmt::format(".{:03}", ns / 1'000'000);
  } else if (ns % 1'000 == 0) {
    out += fmt::format(".{:06}", ns / 1'000);
  } else {
    out += fmt::format(".{:09}", ns);
  }
  return out;
}

}  // namespace

std::string DateTime::to_db_text() const {
  // Separates date and time with a blank, the database form. to_json_text uses T.
  return format_with(*this, ' ');
}

std::string DateTime::to_json_text() const {
  return format_with(*this, 'T');
}

std::int64_t whole_seconds_between(const DateTime& from, const DateTime& to) {
  // Seconds and nanoseconds apart, so that distant values cannot overflow.
  std::int64_t seconds = to.unix_seconds() - from.unix_seconds();
  const std::int64_t nanos =
      static_cast<std::int64_t>(to.nanosecond()) - static_cast<std::int64_t>(from.nanosecond());
  // Truncates toward zero: from 10.8 s to 12.2 s gives 2 - 1 = 1, and from 12.2 s to 10.8 s gives
  // -2 + 1 = -1.
  if (seconds > 0 && nanos < 0) --seconds;
  if (seconds < 0 && nanos > 0) ++seconds;
  return seconds;
}

void to_json(nlohmann::json& j, const DateTime& value) {
  j = value.to_json_text();
}
void to_json(nlohmann::ordered_json& j, const DateTime& value) {
  j = value.to_json_text();
}

}  // namespace models::datetime

namespace {

std::string real_text(double value) {
  // Non-finite reals get fixed spellings in the error text.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return fmt::format("{}", value);
}

[[noreturn]] void invalid(std::string_view shown) {
  throw sql::DecodeError(fmt::format("invalid datetime: {}", shown));
}

}  // namespace

models::datetime::DateTime sql::ColumnDecoder<models::datetime::DateTime>::decode(
    const ColumnValue& value) {
  using models::datetime::DateTime;
  // Text goes through parse, integers are read as Unix seconds and reals as Julian days. Null,
  // blob and out-of-range values throw DecodeError.
  switch (value.storage_class()) {
    case StorageClass::Null:
      // invalid never returns, so no case falls through into the next one.
      invalid("");
    case StorageClass::Text: {
      const std::string_view text = value.as_utf8();
      if (auto parsed = DateTime::parse(text)) return *parsed;
      invalid(text);
    }
    case StorageClass::Integer: {
      const std::int64_t seconds = value.as_int64();
      if (auto parsed = DateTime::from_unix(seconds)) return *parsed;
      invalid(std::to_string(seconds));
    }
    case StorageClass::Real: {
      const double day = value.as_double();
      if (auto parsed = DateTime::from_julian_day(day)) return *parsed;
      invalid(real_text(day));
    }
    case StorageClass::Blob:
      // Only a blob reaches the storage-class mismatch error below.
      break;
  }
  throw DecodeError(
      mismatch_text("korvane::models::datetime::DateTime", "DATETIME", value.storage_class()));
}
