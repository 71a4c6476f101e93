/*
 * Binds a JSON body to a record described by a StructSpec. read_struct takes either an array of
 * field values in declaration order or an object whose keys are matched by name. Each field is
 * read through its FieldSpec's read callback. That callback calls Parser's typed readers, and each
 * reader builds its own PayloadLexer over the same Parser, so the position and the refusal path
 * are shared. Each field's value is read with its key or index pushed on the path, so a refusal
 * deep in a field carries a prefix such as "name: " or "[2]: ".
 */
#include "json/payload_reader.hpp"

#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "json/payload_lexer.hpp"
#include "json/payload_refusals.hpp"

namespace json {

namespace {

// The index of the variant named `found`; a data refusal when none is.
std::size_t match_variant(const PayloadLexer& a, std::string_view found,
                          std::span<const std::string_view> variants) {
  // The variant name must match exactly, including letter case.
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == found) return i;
  }
  a.fail(PayloadError::Kind::Data, unknown_variant_text(found, variants));
}

void read_field(PayloadLexer& a, const FieldSpec& field, void* record) {
  // For an optional field, a null is consumed and nothing is read into the record. Any other word
  // that starts with 'n' is refused as an identifier.
  if (field.optional && a.skip_ws() == 'n') {
    a.eat();
    a.parse_ident("ull");
    return;  // absent, as if the key were missing
  }
  field.read(a.p, record);
}

}  // namespace

std::string Parser::read_string() {
  return PayloadLexer{*this}.read_string(kExpectingString);
}

std::int32_t Parser::read_i32() {
  PayloadLexer a{*this};
  const ParsedNumber n = a.read_number(kExpectingI32);
  // An integer out of range is refused as an invalid value, for example 3000000000. Any real is
  // refused as an invalid type, including 2.5, 1e3 and -0.
  switch (n.type) {
    case ParsedNumber::Type::U64:
      if (n.u <= static_cast<std::uint64_t>(INT32_MAX)) return static_cast<std::int32_t>(n.u);
      break;
    case ParsedNumber::Type::I64:
      if (n.i >= INT32_MIN && n.i <= INT32_MAX) return static_cast<std::int32_t>(n.i);
      break;
    case ParsedNumber::Type::F64:
      a.fail(PayloadError::Kind::Data, invalid_type_text(n.describe(), kExpectingI32));
  }
  a.fail(PayloadError::Kind::Data, invalid_value_text(n.describe(), kExpectingI32));
}

std::uint32_t Parser::read_u32() {
  PayloadLexer a{*this};
  const ParsedNumber n = a.read_number(kExpectingU32);
  // A negative integer such as -1 is refused as an invalid value.
  switch (n.type) {
    case ParsedNumber::Type::U64:
      if (n.u <= UINT32_MAX) return static_cast<std::uint32_t>(n.u);
      break;
    case ParsedNumber::Type::I64:
      break;
    case ParsedNumber::Type::F64:
      a.fail(PayloadError::Kind::Data, invalid_type_text(n.describe(), kExpectingU32));
  }
  a.fail(PayloadError::Kind::Data, invalid_value_text(n.describe(), kExpectingU32));
}

std::vector<std::uint32_t> Parser::read_u32_list() {
  PayloadLexer a{*this};
  const int c = a.skip_ws();
  if (c == kEof) a.syntax_peek(kEofWhileValue);
  if (c != '[') a.invalid_type(kExpectingSequence);
  a.eat();
  std::vector<std::uint32_t> values;
  bool first = true;
  while (a.has_next_element(first)) {
    // The element's index is pushed so that a bad element is reported as "[i]: ".
    path_.push_back(PathSegment{{}, values.size()});
    values.push_back(read_u32());
    path_.pop_back();
  }
  a.eat();  // the closing bracket
  return values;
}

bool Parser::read_null() {
  PayloadLexer a{*this};
  // When the value is not null, only whitespace has been consumed, and the caller reads the value
  // itself.
  if (a.skip_ws() != 'n') return false;
  a.eat();
  a.parse_ident("ull");
  return true;
}

std::size_t Parser::read_unit_variant(std::span<const std::string_view> variants) {
  PayloadLexer a{*this};
  const int c = a.skip_ws();
  // A variant is accepted either as "name" or as {"name": null}. The name is matched before the
  // colon, so an unknown name is refused before its value is read.
  if (c == '"') {
    a.eat();
    const std::string found = a.parse_string();
    return match_variant(a, found, variants);
  }
  if (c == kEof) a.syntax_peek(kEofWhileValue);
  if (c != '{') a.syntax_peek(kExpectedValue);
  // {"variant": null}
  a.eat();
  const std::string found = a.read_string(kExpectingVariantIdentifier);
  const std::size_t index = match_variant(a, found, variants);
  a.object_colon();
  const int v = a.skip_ws();
  if (v == kEof) a.syntax_peek(kEofWhileValue);
  if (v != 'n') a.invalid_type(kExpectingUnit);
  a.eat();
  a.parse_ident("ull");
  // The object must hold exactly one entry, so anything after the null other than '}' is refused.
  const int end = a.skip_ws();
  if (end == '}') {
    a.eat();
    return index;
  }
  if (end == kEof) a.syntax(kEofWhileObject);
  a.syntax(kExpectedValue);
}

void read_struct(std::string_view body, const StructSpec& layout, void* record) {
  using Kind = PayloadError::Kind;
  Parser parser(body);
  PayloadLexer a{parser};
  const int c = a.skip_ws();
  if (c == kEof) a.syntax_peek(kEofWhileValue);

  if (c == '[') {
    // Array form: every field's value in declaration order.
    a.eat();
    bool first = true;
    // When the array has fewer elements than there are fields, the data refusal gives the count
    // found. The closing bracket is eaten first, so the refusal points past it.
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
      if (!a.has_next_element(first)) {
        a.eat();  // the closing bracket
        a.fail(Kind::Data, invalid_length_text(i, layout.length_text));
      }
      a.push_index(i);
      read_field(a, layout.fields[i], record);
      a.pop_segment();
    }
    // Once every field is read, only ']' is accepted. An extra element is refused as trailing
    // characters, and ",]" is refused as a trailing comma.
    const int end = a.skip_ws();
    if (end == ']') return;
    if (end == kEof) a.syntax_peek(kEofWhileList);
    if (end == ',') {
      a.eat();
      if (a.skip_ws() == ']') a.syntax_peek(kTrailingComma);
    }
    a.syntax_peek(kTrailingCharacters);
  }

  if (c != '{') a.invalid_type(layout.description);

  // Object form: entries in the order they come.
  a.eat();
  // seen records which fields have appeared, so that duplicates can be refused inside the loop and
  // missing fields after it.
  std::vector<bool> seen(layout.fields.size(), false);
  bool first = true;
  for (;;) {
    int k = a.skip_ws();
    if (k == '}') break;
    if (k == ',' && !first) {
      a.eat();
      k = a.skip_ws();
    } else if (k == kEof) {
      a.syntax_peek(kEofWhileObject);
    } else if (first) {
      first = false;
    } else {
      a.syntax_peek(kExpectedCommaOrBrace);
    }
    // After a comma, a '}' is refused as a trailing comma, and anything other than a key string is
    // refused.
    if (k == '}') a.syntax_peek(kTrailingComma);
    if (k == kEof) a.syntax_peek(kEofWhileValue);
    if (k != '"') a.syntax_peek(kKeyMustBeAString);
    a.eat();
    const std::string key = a.parse_string();

    std::optional<std::size_t> field;
    // An unknown key is not an error. Its value is skipped by ignore_value, which still checks its
    // syntax.
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
      if (layout.fields[i].name == key) {
        field = i;
        break;
      }
    }
    if (field) {
      // Only known keys are tracked, so a second occurrence of a known field is refused, while
      // repeated unknown keys are not.
      if (seen[*field]) a.fail(Kind::Data, duplicate_field_text(key));
      seen[*field] = true;
    }
    a.object_colon();
    a.push_key(key);
    if (field) {
      read_field(a, layout.fields[*field], record);
    } else {
      a.ignore_value();
    }
    a.pop_segment();
  }
  a.eat();  // the closing brace
  // This runs once the whole object is read, so the first missing required field in declaration
  // order is the one reported.
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    if (!seen[i] && !layout.fields[i].optional) {
      a.fail(Kind::Data, missing_field_text(layout.fields[i].name));
    }
  }
}

}  // namespace json
