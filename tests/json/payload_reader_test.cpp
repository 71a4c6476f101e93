// The payload reader over a record of one text field: a string that is not well-formed (bytes
// that are not UTF-8, escapes of lone surrogates) is refused wherever it stands in the body:
// the same message, the path of the member it stands in, a column that moves with the string.

#include "json/payload_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace {

struct Record {
  std::string nom;
};

void read_nom(json::Parser& parser, void* record) {
  static_cast<Record*>(record)->nom = parser.read_string();
}

constexpr std::array<json::FieldSpec, 1> kFields{{{"nom", false, &read_nom}}};
constexpr json::StructSpec kLayout{"struct Record", "struct Record with 1 element", kFields};

// "OK", or the refusal's status and detail.
std::string outcome(std::string_view body) {
  try {
    Record record;
    json::read_struct(body, kLayout, &record);
    return "OK";
  } catch (const json::PayloadError& e) {
    return fmt::format("{} {}", e.status(), e.text);
  }
}

TEST(PayloadReader, IllFormedStringsAreRefusedWhereverTheyStand) {
  // Each a whole JSON string token, as it stands in the body, with its refusal and the bytes of
  // the token read when it is refused. Bytes that are not UTF-8 are seen once the string is
  // closed, so the whole token is read; a bad escape is seen where it stops.
  struct Token {
    std::string_view text;
    std::string_view message;
    std::size_t read;
  };
  constexpr std::string_view kUnicode = "invalid unicode code point";
  constexpr std::string_view kSurrogate = "lone leading surrogate in hex escape";
  constexpr std::string_view kEndOfEscape = "unexpected end of hex escape";
  const Token tokens[] = {
      {"\"\xff\"", kUnicode, 3},              // a byte that starts nothing
      {"\"a\xc3\"", kUnicode, 4},             // a sequence cut short by the closing quote
      {"\"\xc3(\"", kUnicode, 4},             // a sequence cut short by an ASCII byte
      {"\"\xc0\x80\"", kUnicode, 4},          // overlong NUL
      {"\"\xe0\x80\xaf\"", kUnicode, 5},      // overlong solidus
      {"\"\xed\xa0\x80\"", kUnicode, 5},      // a surrogate written as bytes
      {"\"\xf4\x90\x80\x80\"", kUnicode, 6},  // past U+10FFFF
      {"\"\xc3\\u00e9\"", kUnicode, 9},       // a lead byte, then an escape
      {"\"\xc3\xa9\\n\x80\"", kUnicode, 7},   // well-formed, an escape, a lone continuation byte
      {R"("\udc00")", kSurrogate, 7},         // lone trailing surrogate: its four digits read
      {R"("\ud800x")", kEndOfEscape, 8},      // leading surrogate alone: the byte after it read
      {R"("\ud800\u0041")", kSurrogate, 13},  // leading surrogate, then no trailing one
      {R"("\ud800\n")", kEndOfEscape, 9},     // leading surrogate, then another escape
  };
  // '@' marks where the token goes; the path the refusal names when it is inside a value.
  struct Place {
    const char* name;
    std::string_view body;
    std::string_view path;
  };
  const Place places[] = {
      {"the field", R"({"nom":@})", "nom"},
      {"unused member", R"({"x":@,"nom":"a"})", "x"},
      {"unused member after the field", R"({"nom":"a","x":@})", "x"},
      {"member name", R"({@:1,"nom":"a"})", ""},
      {"member name in an unused value", R"({"x":{@:1},"nom":"a"})", "x"},
      {"element of an unused array", R"({"x":[1,@],"nom":"a"})", "x"},
      {"deep in an unused value", R"({"x":{"k":[{"l":[@]}]},"nom":"a"})", "x"},
      {"deep member name", R"({"x":[{"k":{@:null}}],"nom":"a"})", "x"},
  };
  for (const Token& token : tokens) {
    for (const Place& place : places) {
      const std::size_t offset = place.body.find('@');
      std::string body(place.body);
      body.replace(offset, 1, token.text);
      const std::string path = place.path.empty() ? "" : fmt::format("{}: ", place.path);
      // "400 x: invalid unicode code point at line 1 column 8"
      const std::string expected =
          fmt::format("400 {}{} at line 1 column {}", path, token.message, offset + token.read);
      EXPECT_EQ(outcome(body), expected) << place.name << ": " << body;
    }
  }
}

// Well-formed strings with escapes and characters beyond ASCII stay accepted anywhere.
TEST(PayloadReader, WellFormedStringsInUnusedValuesAreAccepted) {
  const std::string_view bodies[] = {
      R"({"x":"é\u00e9\ud83d\ude00€","nom":"a"})",
      R"({"x":{"clé":["😀","\"\\\/\b\f\n\r\t"]},"nom":"a"})",
      R"({"é":1,"nom":"a"})",
  };
  for (const std::string_view body : bodies) EXPECT_EQ(outcome(body), "OK") << body;
}

}  // namespace
