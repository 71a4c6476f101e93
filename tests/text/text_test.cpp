/*
 * Table-driven tests for the text helpers: percent decoding in two plus modes plus a form that
 * also requires UTF-8, ASCII case folding and hex digits, and trimming either by a byte set or by
 * Unicode white space. Each table streams the failing input after the expectation, so a failure
 * names its row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/ascii.hpp"
#include "text/percent.hpp"
#include "text/trim.hpp"

namespace {

using namespace std::string_view_literals;

// Escapes that are not a '%' followed by two hex digits are kept byte for byte. In "%%41" the
// first '%' is kept and %41 is then decoded, giving "%A". '+' turns into a space only with
// AsSpace, while an escaped %2B stays '+'.
TEST(Percent, DecodesEscapesAndLeavesTheRest) {
  struct Case {
    std::string_view in;
    text::Plus plus;
    std::string_view out;
  };
  // The last row uses an sv literal so that the expected NUL byte is part of the string instead of
  // ending it.
  const Case cases[] = {
      {"a%20b", text::Plus::Keep, "a b"},     {"%41%6a%6A", text::Plus::Keep, "Ajj"},
      {"100%", text::Plus::Keep, "100%"},     {"%4", text::Plus::Keep, "%4"},
      {"%zz%4g", text::Plus::Keep, "%zz%4g"}, {"%%41", text::Plus::Keep, "%A"},
      {"a+b", text::Plus::Keep, "a+b"},       {"a+b%2B", text::Plus::AsSpace, "a b+"},
      {"%00", text::Plus::Keep, "\0"sv},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::percent_decode(c.in, c.plus), c.out) << c.in;
  }
}

// The result must be valid UTF-8 as a whole, so unescaped raw bytes are refused as well as decoded
// ones.
TEST(Percent, Utf8FormRefusesWhatIsNotText) {
  EXPECT_EQ(text::percent_decode_utf8("%C3%A9t%C3%A9"), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(text::percent_decode_utf8("%C3"), std::nullopt);
  EXPECT_EQ(text::percent_decode_utf8("%ED%A0%80"), std::nullopt);  // a surrogate
  EXPECT_EQ(text::percent_decode_utf8("%C0%AF"), std::nullopt);     // overlong '/'
  EXPECT_EQ(text::percent_decode_utf8("\xff"), std::nullopt);       // raw bytes count too
}

TEST(Ascii, CaseAndHexDigits) {
  EXPECT_TRUE(text::iequals("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(text::iequals("abc", "abd"));
  EXPECT_FALSE(text::iequals("abc", "ab"));
  // Non-ASCII bytes must match exactly, with no case folding.
  EXPECT_FALSE(text::iequals("\xc3\x89", "\xc3\xa9"));  // only ASCII letters fold
  EXPECT_TRUE(text::iends_with("application/ld+JSON", "+json"));
  // A suffix longer than the text never matches.
  EXPECT_FALSE(text::iends_with("json", "+json"));
  EXPECT_EQ(text::to_lower("MiXeD-42 \xc3\x89"), "mixed-42 \xc3\x89");

  for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(text::hex_value(c), c - '0');
  EXPECT_EQ(text::hex_value('a'), 10);
  EXPECT_EQ(text::hex_value('F'), 15);
  // These sit right next to the accepted ranges: '/' and ':' border the digits, '@' and '`' border
  // the letters. '\xff' checks a negative char where char is signed.
  for (char c : {'g', 'G', ' ', '/', ':', '@', '`', '\xff', '\0'}) {
    EXPECT_EQ(text::hex_value(c), -1) << int(c);
  }
  EXPECT_TRUE(text::is_hex_digit(U'b'));
  // The char32_t form does not accept letters outside ASCII.
  EXPECT_FALSE(text::is_hex_digit(U'\uff21'));  // fullwidth A
}

// Only bytes in the given set are removed, and only at the ends: kSpaceTab leaves CR and LF, and
// an all-blank input becomes empty.
TEST(Trim, ByteSets) {
  struct Case {
    std::string_view in;
    std::string_view blanks;
    std::string_view out;
  };
  const Case cases[] = {
      {" \t a b \t ", text::kSpaceTab, "a b"},
      {"\r\na\r\n", text::kSpaceTab, "\r\na\r\n"},
      {"\r\n\v\f a \t", text::kAsciiWhitespace, "a"},
      {"   ", text::kAsciiWhitespace, ""},
      {"", text::kSpaceTab, ""},
      {"x", text::kSpaceTab, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in, c.blanks), c.out) << c.in;
}

// Only well-formed sequences count as blanks at the ends. A stray, overlong or incomplete sequence
// stays in place, and it stops the trimming from that side.
TEST(Trim, UnicodeWhiteSpace) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {" \t\r\n x \n", "x"},
      {"\xc2\xa0nbsp\xc2\xa0", "nbsp"},                              // U+00A0
      {"\xe3\x80\x80ideo\xe2\x80\xa8", "ideo"},                      // U+3000, U+2028
      {"\xc2\x85next\xe1\x9a\x80", "next"},                          // U+0085, U+1680
      {"\xe2\x80\x8bzw\xe2\x80\x8b", "\xe2\x80\x8bzw\xe2\x80\x8b"},  // U+200B is not white space
      {"a \n b", "a \n b"},
      {"\xc3\xa9t\xc3\xa9 ", "\xc3\xa9t\xc3\xa9"},
      {" \xff ", "\xff"},         // a stray byte is kept, blanks around it go
      {" \xc0\xa0", "\xc0\xa0"},  // an overlong blank is no blank
      {"\xe2\x80", "\xe2\x80"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the raw bytes, so the failing row is still readable in the output.
    EXPECT_EQ(text::trim_unicode_whitespace(c.in), c.out) << ::testing::PrintToString(c.in);
  }
  for (char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u2000', U'\u200a', U'\u205f'}) {
    EXPECT_TRUE(text::is_unicode_whitespace(c)) << std::uint32_t(c);
  }
  for (char32_t c : {U'\b', U'a', U'\u200b', U'\u180e', U'\ufeff'}) {
    EXPECT_FALSE(text::is_unicode_whitespace(c)) << std::uint32_t(c);
  }
}

}  // namespace
