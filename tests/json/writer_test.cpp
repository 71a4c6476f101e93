/*
 * Checks the JSON writer's text output. Reals print plainly within a range and with an exponent
 * outside it, and non-finite values print as null. Value objects dump with keys sorted by bytes,
 * while Ordered keeps insertion order. The debug forms of reals and strings are checked too.
 */
#include "json/writer.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

// Plain notation runs from 1e-5 to 1e15, with exponents at 1e-6 and 1e16. 9007199254740993.0 is
// not exactly representable as a double and comes out as its neighbour ending in 992.
TEST(JsonWriter, RealsInPlainNotationWithinTheRangeAndExponentOutside) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.0, "12.0"},
      {7.5, "7.5"},
      {-3.25, "-3.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::format_real(c.value), c.text) << c.text;
  }
}

// Unlike format_real, debug notation switches to an exponent already below 1e-4, so 0.00001 prints
// as 1e-5.
TEST(JsonWriter, DebugNotationOfReals) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},           {-0.0, "-0.0"},    {2.5, "2.5"},
      {1e20, "1e20"},         {1e16, "1e16"},    {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},     {0.00001, "1e-5"}, {1.5e-7, "1.5e-7"},
      {-1.25e22, "-1.25e22"}, {0.0, "0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::format_real_debug(c.value), c.text) << c.text;
  }
}

TEST(JsonWriter, SortedAndFieldOrderFormsAreCompactAndKeepUtf8) {
  json::Value sorted = json::Value::object();
  sorted["b"] = 1;
  sorted["a"] = json::Value::array({true, nullptr, "é\"\n\x01\\/"});
  sorted["B"] = -7;
  sorted["c"] = std::numeric_limits<double>::quiet_NaN();
  sorted["d"] = 0.5;
  sorted["e"] = json::Value::object();
  sorted["f"] = std::uint64_t{18446744073709551615u};
  EXPECT_EQ(json::dump(sorted),
            R"({"B":-7,"a":[true,null,"é\"\n\u0001\\/"],"b":1,"c":null,"d":0.5,"e":{},)"
            R"("f":18446744073709551615})");

  json::Ordered ordered = json::Ordered::object();
  ordered["z"] = 1.0;
  ordered["a"] = json::Ordered::array();
  ordered["m"] = "\t\b\f\r\x1f\x7f";
  EXPECT_EQ(json::dump(ordered), "{\"z\":1.0,\"a\":[],\"m\":\"\\t\\b\\f\\r\\u001f\x7f\"}");
}

TEST(JsonWriter, KeysSortByBytes) {
  json::Value v = json::Value::object();
  v["é"] = 1;
  v["z"] = 2;
  v["Z"] = 3;
  v["_"] = 4;
  // The bytes of "é" start above every ASCII byte, so it sorts last.
  EXPECT_EQ(json::dump(v), R"({"Z":3,"_":4,"z":2,"é":1})");
}

TEST(JsonWriter, DebugStringEscapes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"O\"Neil", R"("O\"Neil")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"Élodie ñ 😀", R"("Élodie ñ 😀")"},
      {"e\xcc\x81", R"("e\u{301}")"},
      {"it's", R"("it's")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::debug_string(c.in), c.out) << c.in;
  // The explicit length keeps the embedded NUL, which a plain char pointer would end at.
  EXPECT_EQ(json::debug_string(std::string_view("a\0b", 3)), R"("a\0b")");
}

}  // namespace
