/*
 * Checks the JSON5 reader of the configuration code. parse takes a text and an origin name and
 * returns a Value tree whose kind is null, bool, signed, unsigned, double, string, table or list.
 * render flattens such a tree into a short text tagged by kind, so each accepted document is
 * compared as one string. Refused documents must throw ParseError with a message naming what was
 * expected, the offending character or word, and the line and column. plain_decimal and
 * debug_string, which render relies on, are tested on their own at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "config/json5.hpp"
#include "config/value.hpp"
#include "json/writer.hpp"

namespace {

// A compact rendering of a value tree that shows kinds: s"text", i5, u5, d1.5, b1, null.
std::string render(const config::Value& value) {
  // std::visit picks the branch by the held type. The final else handles the only type left, the
  // list.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, config::Value::None>) {
          return "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "b1" : "b0";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return "i" + std::to_string(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          return "u" + std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          // Doubles go through plain_decimal, so 1e3 renders as d1000 and infinity as dinf.
          return "d" + config::plain_decimal(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // debug_string adds the quotes and escapes, so s"x" means a string holding x.
          return "s" + json::debug_string(v);
        } else if constexpr (std::is_same_v<T, config::Value::Table>) {
          std::string out = "{";
          for (const auto& [key, child] : v) {
            // size() > 1 means something follows the opening brace, so a comma is added before
            // every entry but the first.
            if (out.size() > 1) out += ",";
            out += key + ":" + render(child);
          }
          return out + "}";
        } else {
          std::string out = "[";
          for (const auto& child : v) {
            if (out.size() > 1) out += ",";
            out += render(child);
          }
          return out + "]";
        }
      },
      value.kind);
}

struct Case {
  std::string text;
  std::string expected;
};

class Json5Reads : public ::testing::TestWithParam<Case> {};

TEST_P(Json5Reads, GivesTheTree) {
  const auto& c = GetParam();
  // The origin passed to parse must be stored on the root value.
  auto value = config::json5::parse(c.text, "config.json5");
  EXPECT_EQ(render(value), c.expected) << c.text;
  EXPECT_EQ(value.origin, "config.json5");
}

INSTANTIATE_TEST_SUITE_P(
    Documents, Json5Reads,
    ::testing::Values(
        Case{"{}", "{}"}, Case{" \t\n{ } \n", "{}"}, Case{R"({"a": 1})", "{a:i1}"},
        Case{"{a: 1, b: 'x', c: \"y\",}", R"({a:i1,b:s"x",c:s"y"})"},
        Case{"{$_k9: true, _: false, n: null}", "{$_k9:b1,_:b0,n:null}"},
        Case{"{Key: 1, KEY: {x: 2}}", "{key:{x:i2}}"},
        Case{"{a: {B: 1}, A: {c: 2}}", "{a:{b:i1,c:i2}}"}, Case{"{é: 1}", "{é:i1}"},
        Case{"{\\u0061b: 1}", "{ab:i1}"}, Case{"[1, [2, []], {},]", "[i1,[i2,[]],{}]"},
        // Numbers.
        Case{"[0, -0, +7, -12, 9223372036854775807, -9223372036854775808]",
             "[i0,i0,i7,i-12,i9223372036854775807,i-9223372036854775808]"},
        Case{"[18446744073709551615, 18446744073709551616]",
             "[u18446744073709551615,d18446744073709551616]"},
        Case{"[0x1F, 0XaB, -0x10, +0x0]", "[i31,i171,i-16,i0]"},
        // Beyond 64 bits: the nearest double, not one rounded digit by digit.
        Case{"[99223372036854775808, 0x58589EAFF309CAD68, -123456789012345678901234567890]",
             "[d99223372036854775808,d101856200829154672640,d-123456789012345677877719597056]"},
        Case{"[1.5, .5, 5., -2.25, 1e3, 2E-2, +1.5e+1]", "[d1.5,d0.5,d5,d-2.25,d1000,d0.02,d15]"},
        Case{"[Infinity, -Infinity, +Infinity]", "[dinf,d-inf,dinf]"}, Case{"[1e400]", "[dinf]"},
        // Strings and escapes.
        Case{R"(['a"b', "a'b"])", R"([s"a\"b",s"a'b"])"},
        Case{R"(["\b\f\n\r\t\v\0\\\/\'\"\q"])", R"([s"\u{8}\u{c}\n\r\t\u{b}\0\\/'\"q"])"},
        Case{R"(["\x41\u00e9\uD83D\uDE00"])", "[s\"Aé😀\"]"},
        Case{"['a\\\nb', 'c\\\r\nd']", R"([s"ab",s"cd"])"},
        Case{"['\xe2\x80\xa8']", "[s\"\\u{2028}\"]"},
        // Comments and white space.
        Case{"// head\n{/* in */a /* k */: // v\n 1 /* end */} // tail", "{a:i1}"},
        Case{"\xef\xbb\xbf{a:\xc2\xa0"
             "1}",
             "{a:i1}"},
        Case{"{a:\xe3\x80\x80"
             "1}",
             "{a:i1}"},
        Case{"42", "i42"}, Case{"'top'", "s\"top\""}));

// NaN and -NaN both parse to a double. They are checked with isnan because NaN never compares
// equal.
TEST(Json5Reads, NanIsANumber) {
  auto value = config::json5::parse("[NaN, -NaN]", "o");
  const auto& list = std::get<config::Value::List>(value.kind);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(std::isnan(std::get<double>(list[0].kind)));
  EXPECT_TRUE(std::isnan(std::get<double>(list[1].kind)));
}

class Json5Refuses : public ::testing::TestWithParam<Case> {};

TEST_P(Json5Refuses, WithItsMessage) {
  const auto& c = GetParam();
  try {
    config::json5::parse(c.text, "config.json5");
    FAIL() << "parsed: " << c.text;
  } catch (const config::ParseError& error) {
    EXPECT_EQ(std::string(error.what()), c.expected) << c.text;
  }
}

// Columns count from 1 and point at the offending character. For a bad word the column is where
// the word starts, except for a cut-off Infinity, whose column is past the word. The last case
// shows a control character printed as U+0001 rather than raw.
INSTANTIATE_TEST_SUITE_P(
    Documents, Json5Refuses,
    ::testing::Values(
        Case{"", "expected a value, found end of input at line 1 column 1"},
        Case{"{", "expected a key, found end of input at line 1 column 2"},
        Case{"{a 1}", "expected ':', found character '1' at line 1 column 4"},
        Case{"{a: 1 b: 2}", "expected ',' or '}', found character 'b' at line 1 column 7"},
        Case{"[1 2]", "expected ',' or ']', found character '2' at line 1 column 4"},
        Case{"{a: 1}}", "unexpected character '}' after the value at line 1 column 7"},
        Case{"{a:,}", "expected a value, found character ',' at line 1 column 4"},
        Case{"[,]", "expected a value, found character ',' at line 1 column 2"},
        Case{"{1: 2}", "expected a key, found character '1' at line 1 column 2"},
        Case{"[tru]", "unexpected word 'tru' at line 1 column 2"},
        Case{"[undefined]", "unexpected word 'undefined' at line 1 column 2"},
        Case{"[Infinit]", "unexpected word 'Infinit' at line 1 column 9"},
        Case{"[01]", "leading zero in number at line 1 column 2"},
        Case{"[-]", "expected digits at line 1 column 3"},
        Case{"[.]", "expected digits at line 1 column 3"},
        Case{"[1e]", "expected exponent digits at line 1 column 4"},
        Case{"[0x]", "expected hexadecimal digits at line 1 column 4"},
        Case{"[12abc]", "unexpected character 'a' in number at line 1 column 4"},
        Case{"['abc", "unterminated string at line 1 column 6"},
        Case{"['a\nb']", "line break in string at line 1 column 4"},
        Case{"['\\1']", "invalid escape at line 1 column 5"},
        Case{"['\\01']", "invalid escape at line 1 column 5"},
        Case{"['\\x4']", "invalid \\x escape at line 1 column 6"},
        Case{"['\\u12G4']", "invalid \\u escape at line 1 column 7"},
        Case{"['\\uD800']", "unpaired surrogate in \\u escape at line 1 column 9"},
        Case{"['\\uDC00']", "unpaired surrogate in \\u escape at line 1 column 9"},
        Case{"/* open", "unterminated comment at line 1 column 8"},
        Case{"{\n  a: 1,\n  b: @\n}", "expected a value, found character '@' at line 3 column 6"},
        Case{"[\x01]", "expected a value, found character U+0001 at line 1 column 2"}));

// With 200 opening brackets the parse fails at column 130, well before the text ends. The depth
// limit of 128 is enforced as lists open, not after the whole input is read.
TEST(Json5Refuses, DeepNesting) {
  std::string text(200, '[');
  try {
    config::json5::parse(text, "o");
    FAIL();
  } catch (const config::ParseError& error) {
    EXPECT_EQ(std::string(error.what()), "nesting deeper than 128 levels at line 1 column 130");
  }
}

struct TextCase {
  double number;
  std::string expected;
};

class PlainDecimal : public ::testing::TestWithParam<TextCase> {};

// The digits are the shortest that read back to the same double, written without an exponent. 1e21
// prints as 22 digits and 1.5e-7 as 0.00000015, while 0.30000000000000004 keeps all 17 significant
// digits. Infinities and NaN get words.
TEST_P(PlainDecimal, ShortestWithoutExponent) {
  EXPECT_EQ(config::plain_decimal(GetParam().number), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Numbers, PlainDecimal,
                         ::testing::Values(TextCase{1.5, "1.5"}, TextCase{1000.0, "1000"},
                                           TextCase{0.1, "0.1"}, TextCase{-2.0, "-2"},
                                           TextCase{1e21, "1000000000000000000000"},
                                           TextCase{1.5e-7, "0.00000015"},
                                           TextCase{0.30000000000000004, "0.30000000000000004"},
                                           TextCase{INFINITY, "inf"}, TextCase{-INFINITY, "-inf"},
                                           TextCase{NAN, "NaN"}));

TEST(DebugString, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(json::debug_string("plain é"), "\"plain é\"");
  EXPECT_EQ(json::debug_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(json::debug_string(std::string("\n\r\t\0\x1b\x7f'", 7)),
            "\"\\n\\r\\t\\0\\u{1b}\\u{7f}'\"");
}

}  // namespace
