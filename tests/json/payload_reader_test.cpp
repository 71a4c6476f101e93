// The payload reader over a record of one text field: a string that is not well-formed (bytes
// that are not UTF-8, escapes of lone surrogates) is refused wherever it stands in the body,
// with the refusal the field itself gives it, moved to where the string is.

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

// Where `{"nom":` puts the string in the reference body.
constexpr std::size_t kFieldOffset = 7;

// The refusal of `token` as the field's value, split into its message and column.
struct Reference {
  std::string status_and_message;  // "400 invalid unicode code point"
  std::size_t column = 0;
};

Reference reference_of(std::string_view token) {
  const std::string refused = outcome(fmt::format(R"({{"nom":{}}})", token));
  constexpr std::string_view kPath = "400 nom: ";
  constexpr std::string_view kAt = " at line 1 column ";
  const std::size_t at = refused.rfind(kAt);
  EXPECT_EQ(refused.rfind(kPath, 0), 0u) << refused;
  EXPECT_NE(at, std::string::npos) << refused;
  if (refused.rfind(kPath, 0) != 0 || at == std::string::npos) return {};
  return {"400 " + refused.substr(kPath.size(), at - kPath.size()),
          std::stoul(refused.substr(at + kAt.size()))};
}

TEST(PayloadReader, IllFormedStringsAreRefusedWhereverTheyStand) {
  // Each a whole JSON string token, as it stands in the body.
  const std::string_view tokens[] = {
      "\"\xff\"",              // a byte that starts nothing
      "\"a\xc3\"",             // a sequence cut short by the closing quote
      "\"\xc3(\"",             // a sequence cut short by an ASCII byte
      "\"\xc0\x80\"",          // overlong NUL
      "\"\xe0\x80\xaf\"",      // overlong solidus
      "\"\xed\xa0\x80\"",      // a surrogate written as bytes
      "\"\xf4\x90\x80\x80\"",  // past U+10FFFF
      "\"\xc3\\u00e9\"",       // a lead byte, then an escape
      "\"\xc3\xa9\\n\x80\"",   // well-formed, an escape, then a lone continuation byte
      R"("\udc00")",           // lone trailing surrogate
      R"("\ud800x")",          // leading surrogate alone
      R"("\ud800\u0041")",     // leading surrogate, then no trailing one
      R"("\ud800\n")",         // leading surrogate, then another escape
  };
  // '@' marks where the token goes; the path the refusal names when it is inside a value.
  struct Place {
    const char* name;
    std::string_view body;
    std::string_view path;
  };
  const Place places[] = {
      {"unused member", R"({"x":@,"nom":"a"})", "x"},
      {"unused member after the field", R"({"nom":"a","x":@})", "x"},
      {"member name", R"({@:1,"nom":"a"})", ""},
      {"member name in an unused value", R"({"x":{@:1},"nom":"a"})", "x"},
      {"element of an unused array", R"({"x":[1,@],"nom":"a"})", "x"},
      {"deep in an unused value", R"({"x":{"k":[{"l":[@]}]},"nom":"a"})", "x"},
      {"deep member name", R"({"x":[{"k":{@:null}}],"nom":"a"})", "x"},
  };
  for (const std::string_view token : tokens) {
    const Reference reference = reference_of(token);
    for (const Place& place : places) {
      const std::size_t offset = place.body.find('@');
      std::string body(place.body);
      body.replace(offset, 1, token);
      const std::string path = place.path.empty() ? "" : fmt::format("{}: ", place.path);
      // "400 x: invalid unicode code point at line 1 column 9"
      std::string expected = reference.status_and_message;
      expected.insert(4, path);
      expected += fmt::format(" at line 1 column {}", reference.column - kFieldOffset + offset);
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
