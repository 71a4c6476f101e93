/*
 * Checks the UTF-8 helpers against one shared table of valid texts and faults. find_utf8_fault
 * must report exactly the expected Utf8Fault, whose length is 0 when the text ends inside a
 * sequence. is_utf8 must agree with it, and a decode_utf8 walk must stop at the same index.
 * Encoding every width and decoding it back, counting, and the fault messages are checked on their
 * own.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

// An empty fault means the bytes are all well-formed.
struct FaultCase {
  std::string bytes;
  std::optional<text::Utf8Fault> fault;
};

// The boundaries of every sequence width, then each kind of fault with where it is reported.
const FaultCase kFaultCases[] = {
    {"", std::nullopt},
    {"plain ascii \x7f", std::nullopt},
    {"\xc2\x80 \xdf\xbf", std::nullopt},                       // U+0080, U+07FF
    {"\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80", std::nullopt},  // U+0800, U+D7FF, U+E000
    {"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", std::nullopt},       // U+10000, U+10FFFF
    {"ab\x80", text::Utf8Fault{2, 1}},                         // lone continuation byte
    {"\xc0\xaf", text::Utf8Fault{0, 1}},                       // overlong '/'
    {"\xc1\xbf", text::Utf8Fault{0, 1}},
    {"x\xe0\x9f\xbf", text::Utf8Fault{1, 1}},     // overlong three-byte form
    {"\xed\xa0\x80", text::Utf8Fault{0, 1}},      // surrogate
    {"\xf0\x8f\xbf\xbf", text::Utf8Fault{0, 1}},  // overlong four-byte form
    {"\xf4\x90\x80\x80", text::Utf8Fault{0, 1}},  // past U+10FFFF
    {"\xf5\x80\x80\x80", text::Utf8Fault{0, 1}},  // no such lead byte
    {"\xff", text::Utf8Fault{0, 1}},
    {"\xe2\x82x", text::Utf8Fault{0, 2}},      // third byte is no continuation
    {"\xf0\x9f\x98z", text::Utf8Fault{0, 3}},  // fourth byte is no continuation
    {"ok\xe2\x82", text::Utf8Fault{2, 0}},     // text ends inside the sequence
    {"\xf0", text::Utf8Fault{0, 0}},
    {"\xc3", text::Utf8Fault{0, 0}},
};

// SCOPED_TRACE attaches the printed bytes to every failure in this iteration.
TEST(Utf8, FaultsAndWhereTheyAre) {
  for (const auto& c : kFaultCases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(text::find_utf8_fault(c.bytes), c.fault);
    EXPECT_EQ(text::is_utf8(c.bytes), !c.fault.has_value());
  }
}

TEST(Utf8, FaultMessages) {
  // A fault with a length names the bad sequence. Length 0 gives the separate "incomplete"
  // wording, as the third line shows.
  EXPECT_EQ((text::Utf8Fault{3, 1}).message(), "invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_EQ((text::Utf8Fault{0, 2}).message(), "invalid utf-8 sequence of 2 bytes from index 0");
  EXPECT_EQ((text::Utf8Fault{5, 0}).message(), "incomplete utf-8 byte sequence from index 5");
}

// decode_utf8 must refuse at the very index the fault finder reports.
TEST(Utf8, DecodesWhatIsWellFormedAndOnlyThat) {
  for (const auto& c : kFaultCases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    // Walking the text character by character stops exactly where the fault is.
    std::size_t at = 0;
    // For "ab\x80", 'a' and 'b' each advance at by 1, then decoding fails at 2, which is the
    // fault's index. Valid texts end with at equal to their size.
    while (at < c.bytes.size()) {
      auto d = text::decode_utf8(c.bytes, at);
      if (!d) break;
      at += d->length;
    }
    EXPECT_EQ(at, c.fault ? c.fault->index : c.bytes.size());
  }
  struct Point {
    const char* bytes;
    char32_t code_point;
    std::size_t length;
  };
  // One row for each sequence width, 1 to 4 bytes.
  for (const auto& p :
       {Point{"A", U'A', 1}, Point{"\xc3\xa9", U'\u00e9', 2}, Point{"\xe2\x80\xa8", U'\u2028', 3},
        Point{"\xf0\x9f\x8f\x90", U'\U0001F3D0', 4}}) {
    auto d = text::decode_utf8(p.bytes, 0);
    ASSERT_TRUE(d.has_value()) << p.bytes;
    EXPECT_EQ(d->code_point, p.code_point);
    EXPECT_EQ(d->length, p.length);
  }
}

// The values are the two ends of each width, from U+0 upward.
TEST(Utf8, AppendsEveryWidthAndDecodesBack) {
  for (char32_t cp :
       {U'\0', U'\x7f', U'\x80', U'\u07ff', U'\u0800', U'\uffff', U'\U00010000', U'\U0010ffff'}) {
    // The leading "x" makes the decode start at offset 1, and 1 + length == size shows that
    // exactly one sequence was appended.
    std::string out = "x";
    text::append_utf8(out, cp);
    ASSERT_TRUE(text::is_utf8(out));
    auto d = text::decode_utf8(out, 1);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->code_point, cp);
    EXPECT_EQ(1 + d->length, out.size());
  }
}

TEST(Utf8, CountsCodePointsNotBytes) {
  struct Case {
    std::string_view text;
    std::size_t count;
  };
  using namespace std::string_view_literals;
  // The sv literal keeps the NUL in "a\0b", which is counted as one code point.
  for (const Case& c :
       {Case{""sv, 0}, Case{"abc"sv, 3}, Case{"\xc3\xa9\xc3\xa9"sv, 2}, Case{"a\0b"sv, 3},
        Case{"\xf0\x9f\x8f\x90!"sv, 2}, Case{"\xe2\x80\xa8"sv, 1}}) {
    EXPECT_EQ(text::count_code_points(c.text), c.count) << c.text;
  }
}

}  // namespace
