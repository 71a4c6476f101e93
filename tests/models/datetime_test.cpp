/*
 * Checks DateTime, a date and time with nanoseconds and no zone. It covers parsing of several text
 * forms, the two outputs (space-separated for the database, T-separated for JSON), round trips
 * through both, and refusal of malformed text. It also covers building from Unix seconds, Julian
 * day numbers, civil fields and the system clock, field access, ordering, whole-second
 * differences, and conversion to json::Value.
 */
#include "models/datetime.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/writer.hpp"

namespace {

using models::datetime::DateTime;

// Output fractions seen in these rows: none when the fraction is zero, otherwise the shortest of
// 3, 6 or 9 digits that holds the value. So .5 prints as .500 and .1234567 as .123456700, and
// input digits past the ninth are dropped. A zone offset is read but does not move the time.
TEST(DateTime, TextFormsReadAndWritten) {
  const struct {
    const char* in;
    const char* db;
    const char* json;
  } cases[] = {
      // SQLite's own stamps and what the system binds.
      {"2024-03-01 09:15:00", "2024-03-01 09:15:00", "2024-03-01T09:15:00"},
      {"2024-03-01 10:30:05.120", "2024-03-01 10:30:05.120", "2024-03-01T10:30:05.120"},
      {"2024-03-01 10:30:05.123456", "2024-03-01 10:30:05.123456", "2024-03-01T10:30:05.123456"},
      {"2024-03-01 10:30:05.1234567", "2024-03-01 10:30:05.123456700",
       "2024-03-01T10:30:05.123456700"},
      {"2024-03-01 10:30:05.000", "2024-03-01 10:30:05", "2024-03-01T10:30:05"},
      {"2024-03-01 10:30:05.5", "2024-03-01 10:30:05.500", "2024-03-01T10:30:05.500"},
      {"2024-03-01 10:30:05.1234567891234", "2024-03-01 10:30:05.123456789",
       "2024-03-01T10:30:05.123456789"},
      // RFC 3339: the zone is dropped, not applied.
      {"2024-03-01T09:15:00+02:00", "2024-03-01 09:15:00", "2024-03-01T09:15:00"},
      {"2024-03-01t09:15:00z", "2024-03-01 09:15:00", "2024-03-01T09:15:00"},
      {"2024-03-01 09:15:00Z", "2024-03-01 09:15:00", "2024-03-01T09:15:00"},
      {"2024-03-01 09:15:00.25-05:30", "2024-03-01 09:15:00.250", "2024-03-01T09:15:00.250"},
      // Without seconds.
      {"2024-03-01 09:15", "2024-03-01 09:15:00", "2024-03-01T09:15:00"},
      {"2024-03-01 09:15Z", "2024-03-01 09:15:00", "2024-03-01T09:15:00"},
      {"2024-03-01 09:15+01:00", "2024-03-01 09:15:00", "2024-03-01T09:15:00"},
      {"2024-03-01T09:15", "2024-03-01 09:15:00", "2024-03-01T09:15:00"},
      {"2024-03-01T09:15Z", "2024-03-01 09:15:00", "2024-03-01T09:15:00"},
      {"2024-03-01T09:15-01:00", "2024-03-01 09:15:00", "2024-03-01T09:15:00"},
      {"2024-03-01T09:15:07", "2024-03-01 09:15:07", "2024-03-01T09:15:07"},
      {"2024-03-01T09:15:07.001Z", "2024-03-01 09:15:07.001", "2024-03-01T09:15:07.001"},
      // Calendar edges.
      {"2024-02-29 23:59:59", "2024-02-29 23:59:59", "2024-02-29T23:59:59"},
      {"0000-01-01 00:00:00", "0000-01-01 00:00:00", "0000-01-01T00:00:00"},
      {"9999-12-31 23:59:59.999999999", "9999-12-31 23:59:59.999999999",
       "9999-12-31T23:59:59.999999999"},
      {"1969-12-31 23:59:59.5", "1969-12-31 23:59:59.500", "1969-12-31T23:59:59.500"},
  };
  // Every accepted text also has to round-trip: parsing either output form gives a value equal to
  // the first parse.
  for (const auto& c : cases) {
    const auto value = DateTime::parse(c.in);
    ASSERT_TRUE(value.has_value()) << c.in;
    EXPECT_EQ(value->to_db_text(), c.db) << c.in;
    EXPECT_EQ(value->to_json_text(), c.json) << c.in;
    EXPECT_EQ(DateTime::parse(value->to_db_text()), value) << c.in;
    EXPECT_EQ(DateTime::parse(value->to_json_text()), value) << c.in;
  }
}

// Refused forms include a missing time, one-digit fields, a double space, and impossible values
// (month 13, February 29 in a non-leap year, hour 24, minute or second 60). They also include a
// dot or space with nothing after it, lowercase t or z outside the one accepted lowercase row,
// offsets without a colon or with hour 24, a doubled Z, a signed year, and an unknown separator.
TEST(DateTime, UnreadableTexts) {
  for (const char* text : {"",
                           "01/03/2024",
                           "2024-03-01",
                           "2024-03-01 9:15:00",
                           "2024-03-01  09:15:00",
                           "2024-13-01 09:15:00",
                           "2023-02-29 09:15:00",
                           "2024-03-01 24:00:00",
                           "2024-03-01 09:60:00",
                           "2024-03-01 09:15:60",
                           "2024-03-01 09:15:00.",
                           "2024-03-01 09:15:00 ",
                           "2024-03-01t09:15:00",
                           "2024-03-01t09:15Z",
                           "2024-03-01 09:15z",
                           "2024-03-01 09:15:00+0200",
                           "2024-03-01 09:15:00+24:00",
                           "2024-03-01T09:15:00ZZ",
                           "+2024-03-01 09:15:00",
                           "2024-3-01 09:15:00",
                           "2024-03-01x09:15:00"}) {
    // Each text has to give an empty optional; nothing here may throw.
    EXPECT_FALSE(DateTime::parse(text).has_value()) << text;
  }
}

// Both numeric builders return an empty optional when the value cannot be represented, including
// NaN and infinity. Julian day 2440587.5 is the Unix epoch, so 2440588.0 is half a day later
// (noon). 2460370.875 is 19783.375 days after the epoch, and the .375 gives 9 hours.
TEST(DateTime, NumbersAsUnixSecondsAndJulianDays) {
  EXPECT_EQ(DateTime::from_unix(0)->to_db_text(), "1970-01-01 00:00:00");
  EXPECT_EQ(DateTime::from_unix(1709284500)->to_db_text(), "2024-03-01 09:15:00");
  EXPECT_EQ(DateTime::from_unix(-1)->to_db_text(), "1969-12-31 23:59:59");
  EXPECT_FALSE(DateTime::from_unix(INT64_MAX).has_value());
  EXPECT_FALSE(DateTime::from_unix(INT64_MIN).has_value());
  EXPECT_EQ(DateTime::from_julian_day(2440587.5)->to_db_text(), "1970-01-01 00:00:00");
  EXPECT_EQ(DateTime::from_julian_day(2460370.875)->to_db_text(), "2024-03-01 09:00:00");
  EXPECT_EQ(DateTime::from_julian_day(2440588.0)->to_db_text(), "1970-01-01 12:00:00");
  EXPECT_FALSE(DateTime::from_julian_day(1e300).has_value());
  EXPECT_FALSE(DateTime::from_julian_day(std::numeric_limits<double>::quiet_NaN()).has_value());
  EXPECT_FALSE(DateTime::from_julian_day(std::numeric_limits<double>::infinity()).has_value());
}

// from_civil takes year, month, day, hour, minute, second and an optional nanosecond count, and
// returns an optional.
TEST(DateTime, CivilFieldsArithmeticAndJson) {
  const auto a = *DateTime::from_civil(2024, 3, 1, 10, 30, 5, 120'000'000);
  EXPECT_EQ(a.year(), 2024);
  EXPECT_EQ(a.month(), 3u);
  EXPECT_EQ(a.day(), 1u);
  EXPECT_EQ(a.hour(), 10u);
  EXPECT_EQ(a.minute(), 30u);
  EXPECT_EQ(a.second(), 5u);
  EXPECT_EQ(a.nanosecond(), 120'000'000u);
  const auto b = *DateTime::from_civil(2024, 3, 1, 10, 31, 5, 119'999'999);
  // b is 59.999999999 seconds after a, and the whole-second difference drops the fraction in both
  // directions: 59 one way, -59 the other.
  EXPECT_EQ(models::datetime::whole_seconds_between(a, b), 59);
  EXPECT_EQ(models::datetime::whole_seconds_between(b, a), -59);
  EXPECT_EQ(models::datetime::whole_seconds_between(a, a), 0);
  EXPECT_LT(a, b);
  // from_civil refuses a date that does not exist and a nanosecond count of one billion or more.
  EXPECT_FALSE(DateTime::from_civil(2023, 2, 29, 0, 0, 0).has_value());
  EXPECT_FALSE(DateTime::from_civil(2023, 1, 1, 0, 0, 0, 1'000'000'000).has_value());
  // Assigning to json::Value uses the JSON text form, with the three-digit fraction kept.
  json::Value j = a;
  EXPECT_EQ(json::dump(j), R"("2024-03-01T10:30:05.120")");

  // Only a loose lower bound can be checked against the real clock.
  const auto now = DateTime::now_utc();
  EXPECT_GE(now.year(), 2024);
  // A default-constructed system_clock time_point is the epoch, so it prints as midnight on
  // 1970-01-01.
  const auto from_clock = DateTime::from_sys_time(std::chrono::system_clock::time_point{});
  EXPECT_EQ(from_clock.to_db_text(), "1970-01-01 00:00:00");
}

}  // namespace
