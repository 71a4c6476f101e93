/*
 * Reads JSON tokens for a Parser, working directly on its input and position: strings, with
 * escapes decoded and UTF-8 checked; numbers, sorted into U64, I64 or F64; the literals null, true
 * and false; and whole values skipped without recursion. Callers eat the opening quote or the sign
 * before calling the string and number routines, and each routine leaves the position just past
 * what it consumed. Every fault throws a PayloadError through fail_at. Its text starts with the
 * Parser's path_ stack, which the push and pop helpers keep in step with the field being read, and
 * it points either at the current position or one byte past it.
 */
#include "json/payload_lexer.hpp"

#include <charconv>
#include <climits>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "json/payload_refusals.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace json {

// F64 breaks out of the switch to reach found_real, so each enumerator has exactly one
// description.
std::string ParsedNumber::describe() const {
  switch (type) {
    case Type::U64:
      return found_integer(u);
    case Type::I64:
      return found_integer(i);
    case Type::F64:
      break;
  }
  return found_real(f);
}

// Keys are joined with dots and indices are put in brackets with no dot, and an empty key marks an
// index segment. For example, the path key "a", index 1, key "b" gives "a[1].b: ".
std::string PayloadLexer::path_prefix() const {
  if (p.path_.empty()) return {};
  std::string out;
  bool first = true;
  for (const auto& segment : p.path_) {
    if (segment.key.empty()) {
      out += fmt::format("[{}]", segment.index);
    } else {
      if (!first) out.push_back('.');
      out += segment.key;
    }
    first = false;
  }
  out += ": ";
  return out;
}

void PayloadLexer::fail_at(Kind kind, std::string_view message, std::size_t index) const {
  throw PayloadError(kind, located(path_prefix(), message, p.input_, index));
}

// next() consumes each byte before comparing it, so a mismatch is refused with the wrong byte
// already counted.
void PayloadLexer::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    const int c = next();
    if (c == kEof) syntax(kEofWhileValue);
    if (c != static_cast<unsigned char>(expected)) syntax(kExpectedIdent);
  }
}

// --- strings -------------------------------------------------------------------------

std::uint16_t PayloadLexer::hex4() {
  // With fewer than four bytes left, the position moves to the end of the input, so the refusal
  // points there and not inside the escape.
  if (p.pos_ + 4 > p.input_.size()) {
    p.pos_ = p.input_.size();
    syntax(kEofWhileString);
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    // Each byte is consumed before it is checked, so an invalid digit is reported with that digit
    // counted. For example, "00e9" gives 0x00E9.
    const int v = text::hex_value(p.input_[p.pos_]);
    ++p.pos_;
    if (v < 0) syntax(kInvalidEscape);
    n = static_cast<std::uint16_t>((n << 4) | v);
  }
  return n;
}

char32_t PayloadLexer::unicode_escape() {
  const std::uint16_t n = hex4();
  // A trailing surrogate that comes without a leading one is refused.
  if (n >= 0xDC00 && n <= 0xDFFF) syntax(kLoneLeadingSurrogate);
  // A code point outside the surrogate range needs no partner and is returned as it is.
  if (n < 0xD800 || n > 0xDBFF) return n;
  // A leading surrogate must be followed by the escape of a trailing one.
  for (char expected : {'\\', 'u'}) {
    // Peeking before eating keeps the position at the end of the input when the input ends there.
    const int c = peek();
    if (c == kEof) syntax(kEofWhileString);
    eat();
    if (c != expected) syntax(kEndOfHexEscape);
  }
  const std::uint16_t n2 = hex4();
  if (n2 < 0xDC00 || n2 > 0xDFFF) syntax(kLoneLeadingSurrogate);
  return ((static_cast<char32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
}

void PayloadLexer::scan_string(std::string* out) {
  const std::string_view in = p.input_;
  // The raw runs between escapes are checked one by one: an escape writes whole characters,
  // so the text is well-formed exactly when every run is. Refused at the closing quote, as
  // the text read whole would be.
  bool utf8 = true;
  for (;;) {
    const std::size_t start = p.pos_;
    // A raw run ends at a quote, a backslash, or any byte below 0x20. All three are ASCII bytes,
    // so a run boundary never splits a multi-byte character.
    while (p.pos_ < in.size()) {
      const auto c = static_cast<unsigned char>(in[p.pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++p.pos_;
    }
    const std::string_view run = in.substr(start, p.pos_ - start);
    utf8 = utf8 && text::is_utf8(run);
    if (out != nullptr) out->append(run);
    // Running out of input without a closing quote is refused here.
    if (p.pos_ == in.size()) syntax(kEofWhileString);
    const char c = in[p.pos_];
    ++p.pos_;
    if (c == '"') {
      if (!utf8) syntax(kInvalidCodePoint);
      return;
    }
    // Only a backslash can reach this point besides the quote, so any other stopping byte is a raw
    // control character, and raw control characters are not allowed inside a string.
    if (c != '\\') syntax(kControlCharacter);
    char decoded = 0;
    switch (next()) {
      // syntax() never returns, so this case cannot fall through into the next one.
      case kEof:
        syntax(kEofWhileString);
      case '"':
        decoded = '"';
        break;
      case '\\':
        decoded = '\\';
        break;
      case '/':
        decoded = '/';
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      case 'u': {
        const char32_t code_point = unicode_escape();
        if (out != nullptr) text::append_utf8(*out, code_point);
        // The code point may take up to four UTF-8 bytes, so it is appended here and the loop
        // continues past the push_back of a single byte below.
        continue;
      }
      default:
        syntax(kInvalidEscape);
    }
    if (out != nullptr) out->push_back(decoded);
  }
}

// --- numbers -------------------------------------------------------------------------

double PayloadLexer::finish_real(bool positive, std::size_t start) {
  // The literal runs from the first digit, with the sign already eaten, so the sign is applied
  // only at the end. As a result, "-1e-400" comes out as -0.0.
  const std::string_view literal = p.input_.substr(start, p.pos_ - start);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  (void)end;
  // from_chars reports both overflow and underflow as out of range, and decimal_magnitude tells
  // them apart. For example, "1e400" has magnitude 401 and is refused, while "1e-400" has
  // magnitude -399 and becomes zero.
  if (ec == std::errc::result_out_of_range) {
    if (decimal_magnitude(literal) > 0) syntax(kNumberOutOfRange);
    value = 0.0;
  }
  if (std::isinf(value)) syntax(kNumberOutOfRange);
  return positive ? value : -value;
}

// The magnitude is the count of integer digits after any leading zeros, or minus the count of
// zeros that open the fraction, plus the exponent. For example, "123.4e5" gives 3 + 5 = 8, and
// "0.001e-400" gives -2 - 400 = -402.
long long PayloadLexer::decimal_magnitude(std::string_view literal) {
  long long position = 0;  // place of the first significant digit relative to the point
  bool seen_point = false, found = false;
  long long integer_digits = 0, leading_fraction_zeros = 0;
  std::size_t i = 0;
  for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
    const char c = literal[i];
    if (c == '.') {
      seen_point = true;
    } else if (!seen_point) {
      if (found || c != '0') {
        found = true;
        ++integer_digits;
      }
    } else if (!found) {
      if (c == '0') {
        ++leading_fraction_zeros;
      } else {
        found = true;
      }
    }
  }
  position = integer_digits > 0 ? integer_digits : -leading_fraction_zeros;
  long long exponent = 0;
  if (i < literal.size()) {
    ++i;
    bool negative = false;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-'))
      negative = literal[i++] == '-';
    for (; i < literal.size(); ++i) {
      // Digits stop being added once the exponent reaches 1e9, so a long exponent cannot overflow
      // long long. Its sign is still right, and it is still huge.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (literal[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return position + exponent;
}

void PayloadLexer::digits() {
  while (is_digit(peek())) eat();
}

// At least one digit must follow the e and its optional sign. "1e" at the end of input is refused
// as end of input, and "1e+x" is refused as an invalid number.
double PayloadLexer::parse_exponent(bool positive, std::size_t start) {
  eat();  // e or E
  if (peek() == '+' || peek() == '-') eat();
  const int c = next();
  if (c == kEof) syntax(kEofWhileValue);
  if (!is_digit(c)) syntax(kInvalidNumber);
  digits();
  return finish_real(positive, start);
}

// At least one digit must follow the point. syntax_peek counts the offending byte, or the end of
// the input, in the refusal position.
double PayloadLexer::parse_decimal(bool positive, std::size_t start) {
  eat();  // the point
  const std::size_t first_digit = p.pos_;
  digits();
  if (p.pos_ == first_digit) {
    if (peek() == kEof) syntax_peek(kEofWhileValue);
    syntax_peek(kInvalidNumber);
  }
  if (peek() == 'e' || peek() == 'E') return parse_exponent(positive, start);
  return finish_real(positive, start);
}

ParsedNumber PayloadLexer::parse_number_tail(bool positive, std::uint64_t significand,
                                             std::size_t start) {
  // A fraction or an exponent sends the literal to finish_real, which re-reads it from `start`.
  // Otherwise the sign and significand choose the type: positive gives U64, "-0" gives -0.0, and a
  // negative number gives I64 when it fits.
  ParsedNumber n{};
  const int c = peek();
  if (c == '.') {
    n.type = ParsedNumber::Type::F64;
    n.f = parse_decimal(positive, start);
  } else if (c == 'e' || c == 'E') {
    n.type = ParsedNumber::Type::F64;
    n.f = parse_exponent(positive, start);
  } else if (positive) {
    n.type = ParsedNumber::Type::U64;
    n.u = significand;
  } else if (significand == 0) {
    // -0 is a floating-point zero.
    n.type = ParsedNumber::Type::F64;
    n.f = -0.0;
  } else if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
    n.type = ParsedNumber::Type::I64;
    // 2^63 is mapped directly to INT64_MIN, because negating it as int64 would overflow. For
    // example, "-9223372036854775808" becomes INT64_MIN.
    n.i = significand == static_cast<std::uint64_t>(INT64_MAX) + 1
              ? INT64_MIN
              : -static_cast<std::int64_t>(significand);
  } else {
    // A negative number whose magnitude is above 2^63 cannot be an I64, so it becomes a rounded
    // double. For example, "-9223372036854775809" ends up here.
    n.type = ParsedNumber::Type::F64;
    n.f = -static_cast<double>(significand);
  }
  return n;
}

ParsedNumber PayloadLexer::parse_integer(bool positive) {
  const std::size_t start = p.pos_;
  const int c = next();
  if (c == kEof) syntax(kEofWhileValue);
  if (c == '0') {
    // A leading zero followed by another digit, such as "01", is refused.
    if (is_digit(peek())) syntax_peek(kInvalidNumber);
    return parse_number_tail(positive, 0, start);
  }
  if (!is_digit(c)) syntax(kInvalidNumber);
  std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
  for (;;) {
    const int d = peek();
    if (!is_digit(d)) return parse_number_tail(positive, significand, start);
    const auto digit = static_cast<std::uint64_t>(d - '0');
    // This test is the same as asking whether significand * 10 + digit would exceed UINT64_MAX. So
    // 18446744073709551615 stays U64, and 18446744073709551616 ends up on the real path.
    if (significand > (UINT64_MAX - digit) / 10) {
      // Beyond 64 bits: the whole literal is read as a real.
      digits();
      ParsedNumber n{};
      n.type = ParsedNumber::Type::F64;
      if (peek() == '.') {
        n.f = parse_decimal(positive, start);
      } else if (peek() == 'e' || peek() == 'E') {
        n.f = parse_exponent(positive, start);
      } else {
        n.f = finish_real(positive, start);
      }
      return n;
    }
    eat();
    significand = significand * 10 + digit;
  }
}

void PayloadLexer::ignore_exponent() {
  eat();
  if (peek() == '+' || peek() == '-') eat();
  const int c = next();
  if (!is_digit(c)) syntax(kInvalidNumber);
  digits();
}

// This accepts the same grammar as parse_integer but converts nothing, so a number that is skipped
// can be of any size.
void PayloadLexer::ignore_number() {
  const int c = next();
  if (c == '0') {
    if (is_digit(peek())) syntax_peek(kInvalidNumber);
  } else if (is_digit(c)) {
    digits();
  } else {
    syntax(kInvalidNumber);
  }
  if (peek() == '.') {
    eat();
    const std::size_t first_digit = p.pos_;
    digits();
    if (p.pos_ == first_digit) syntax_peek(kInvalidNumber);
  }
  if (peek() == 'e' || peek() == 'E') ignore_exponent();
}

// --- values --------------------------------------------------------------------------

void PayloadLexer::invalid_type(std::string_view expected) {
  std::string found;
  // Scalars are read so that they can be quoted in the refusal. '[' and '{' are only named and not
  // consumed. Every path ends in a throw.
  switch (skip_ws()) {
    case 'n':
      eat();
      parse_ident("ull");
      found = kFoundNull;
      break;
    case 't':
      eat();
      parse_ident("rue");
      found = kFoundTrue;
      break;
    case 'f':
      eat();
      parse_ident("alse");
      found = kFoundFalse;
      break;
    case '-':
      eat();
      found = parse_integer(false).describe();
      break;
    case '"':
      eat();
      found = found_string(parse_string());
      break;
    case '[':
      found = kFoundSequence;
      break;
    case '{':
      found = kFoundMap;
      break;
    default:
      if (is_digit(peek())) {
        found = parse_integer(true).describe();
        break;
      }
      syntax_peek(kExpectedValue);
  }
  fail(Kind::Data, invalid_type_text(found, expected));
}

ParsedNumber PayloadLexer::read_number(std::string_view expected) {
  const int c = skip_ws();
  if (c == kEof) syntax_peek(kEofWhileValue);
  // The sign is eaten here, so parse_integer and finish_real see only the digits that follow it.
  if (c == '-') {
    eat();
    return parse_integer(false);
  }
  if (is_digit(c)) return parse_integer(true);
  // invalid_type never returns, so no value needs to be returned after it.
  invalid_type(expected);
}

std::string PayloadLexer::read_string(std::string_view expected) {
  const int c = skip_ws();
  if (c == kEof) syntax_peek(kEofWhileValue);
  if (c != '"') invalid_type(expected);
  eat();
  return parse_string();
}

void PayloadLexer::ignore_value() {
  // Each entry of frames is the '[' or '{' of an open container. Each pass of the loop reads one
  // scalar or one opening, then consumes the commas and closings that follow, and in an object it
  // also consumes the next key and its colon.
  std::vector<char> frames;
  for (;;) {
    const int c = skip_ws();
    bool opened = false;
    switch (c) {
      case kEof:
        syntax_peek(kEofWhileValue);
      case 'n':
        eat();
        parse_ident("ull");
        break;
      case 't':
        eat();
        parse_ident("rue");
        break;
      case 'f':
        eat();
        parse_ident("alse");
        break;
      case '-':
        eat();
        ignore_number();
        break;
      case '"':
        eat();
        ignore_string();
        break;
      case '[':
      case '{':
        eat();
        frames.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (is_digit(c)) {
          ignore_number();
          break;
        }
        syntax_peek(kExpectedValue);
    }
    // Right after an opening, a comma is not accepted. For example, in "[,1]" the comma falls
    // through to value reading and is refused as an expected value.
    bool accept_comma = !opened;
    if (frames.empty()) return;
    // After a value (or an opening): a comma, the closing of the innermost frame, or (just
    // after an opening) the first element or entry.
    for (;;) {
      const char frame = frames.back();
      const int d = skip_ws();
      if (d == kEof) {
        syntax_peek(frame == '[' ? kEofWhileList : kEofWhileObject);
      }
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      // A closing pops its frame. The enclosing container has just received a complete value, so a
      // comma is accepted next.
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        frames.pop_back();
        if (frames.empty()) return;
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        syntax_peek(frame == '[' ? kExpectedCommaOrBracket : kExpectedCommaOrBrace);
      }
      // Reaching this break means an opening was just read and the next token is neither a comma
      // nor a closing, so that token is left to be read as the first element or key.
      break;
    }
    // In an object, every value is preceded by its key string and a colon, and both are consumed
    // here.
    if (frames.back() == '{') {
      const int k = skip_ws();
      if (k == kEof) syntax_peek(kEofWhileObject);
      if (k != '"') syntax_peek(kKeyMustBeAString);
      eat();
      ignore_string();
      const int colon = skip_ws();
      if (colon == kEof) syntax_peek(kEofWhileObject);
      if (colon != ':') syntax_peek(kExpectedColon);
      eat();
    }
  }
}

// Returns true when another element follows and false at ']', which is left unconsumed for the
// caller. After the first element a comma is required, and "[1,]" is refused as a trailing comma.
bool PayloadLexer::has_next_element(bool& first) {
  const int c = skip_ws();
  if (c == kEof) syntax_peek(kEofWhileList);
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') syntax_peek(kExpectedCommaOrBracket);
  eat();
  const int d = skip_ws();
  if (d == ']') syntax_peek(kTrailingComma);
  if (d == kEof) syntax_peek(kEofWhileValue);
  return true;
}

// Only whitespace may come before the colon, and the end of the input is refused with the object's
// end-of-input message.
void PayloadLexer::object_colon() {
  const int c = skip_ws();
  if (c == ':') {
    eat();
    return;
  }
  if (c == kEof) syntax_peek(kEofWhileObject);
  syntax_peek(kExpectedColon);
}

}  // namespace json
