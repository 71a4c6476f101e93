#pragma once

// Reading request bodies into payload records.
//
// One pass of a small recursive-descent reader over the body that keeps the byte position, so
// that every refusal says where it happened ("... at line L column C": lines from 1, C the
// bytes of that line read when the fault was detected). Refusals come in two classes:
// - Syntax: the body is not well-formed JSON ("expected value", "trailing comma", ...);
// - Data: well-formed JSON that does not fit the record ("missing field `nom`",
//   "invalid type: null, expected a string", ...).
// A fault inside a field's value is prefixed by its path ("nom: ", "score_sets_equipe_1[1]: ",
// "[1]: " in the array form).
//
// A record is described by a StructSpec: its description text, its fields in declaration
// order and, per field, whether it may be missing and how its value is read. The body is
// either an object (fields by key, unknown keys skipped, a repeated key refused) or an array
// holding every field's value in declaration order. Every string of that value, skipped ones and
// keys included, is checked as a kept one is (escapes, control characters, UTF-8). Only the
// first JSON value is read: bytes after it are not examined.

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace json {

class PayloadError : public std::exception {
 public:
  enum class Kind : std::uint8_t { Syntax, Data };

  PayloadError(Kind kind, std::string text);

  Kind kind;
  // The detail: path, message and position ("nom: invalid type: null, expected a string at
  // line 1 column 11").
  std::string text;

  // 400 for a syntax fault, 422 for a data fault.
  unsigned status() const noexcept;
  // The plain-text answer: "Failed to parse the request body as JSON: {}" or
  // "Failed to deserialize the JSON body into the target type: {}" around the detail.
  std::string body() const;
  const char* what() const noexcept override { return text.c_str(); }
};

class Parser;

// How one field's value is read into the record (the reader stands before the value).
using FieldReadFn = void (*)(Parser& parser, void* record);

struct FieldSpec {
  std::string_view name;
  // True for optional fields: missing reads as absent. Required fields are refused when missing.
  bool optional;
  FieldReadFn read;
};

struct StructSpec {
  // "struct NouveauJoueur": what a body of the wrong overall type is compared to.
  std::string_view description;
  // "struct NouveauJoueur with 2 elements": the length an array form must have.
  std::string_view length_text;
  std::span<const FieldSpec> fields;
};

// Reads `body` into `record` (whose fields the FieldSpecs fill); throws PayloadError.
void read_struct(std::string_view body, const StructSpec& layout, void* record);

// The reader's value primitives, for FieldSpec::read functions. Each reads one whole value at
// the current position (after optional whitespace) and throws PayloadError on a fault.
class Parser {
 public:
  explicit Parser(std::string_view input) : input_(input) {}

  // A JSON string ("a string" expected otherwise).
  std::string read_string();
  // A number without fraction or exponent within the range ("i32" / "u32" expected).
  std::int32_t read_i32();
  std::uint32_t read_u32();
  // A JSON array of u32 ("a sequence" expected otherwise); elements are named [i] in paths.
  std::vector<std::uint32_t> read_u32_list();
  // Consumes `null` and returns true when the value is null; else reads nothing.
  bool read_null();
  // A unit enum variant: a string equal to one of `variants`, or an object of exactly one
  // entry whose key is one of them and whose value is null. Returns the variant's index.
  std::size_t read_unit_variant(std::span<const std::string_view> variants);

 private:
  friend class PayloadLexer;

  struct PathSegment {
    std::string_view key;  // empty for an element of a list
    std::size_t index = 0;
  };

  std::string_view input_;
  std::size_t pos_ = 0;
  std::vector<PathSegment> path_;
};

// Reads a payload: T must have `static T from_json(std::string_view body)`.
template <class T>
T decode(std::string_view body) {
  return T::from_json(body);
}

}  // namespace json
