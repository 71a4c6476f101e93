#include "json/payload_reader.hpp"

#include <charconv>
#include <climits>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace json {

PayloadError::PayloadError(Kind k, std::string t) : kind(k), text(std::move(t)) {}

unsigned PayloadError::status() const noexcept {
  return kind == Kind::Syntax ? 400 : 422;
}

std::string PayloadError::body() const {
  if (kind == Kind::Syntax) return "Failed to parse the request body as JSON: " + text;
  return "Failed to deserialize the JSON body into the target type: " + text;
}

namespace {

constexpr int kEof = -1;

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// A number as the reader first sees it, before the target type judges it.
struct ParsedNumber {
  enum class Type { U64, I64, F64 } type;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  std::string describe() const {
    switch (type) {
      case Type::U64:
        return fmt::format("integer `{}`", u);
      case Type::I64:
        return fmt::format("integer `{}`", i);
      case Type::F64:
        break;
    }
    return fmt::format("floating point `{}`", format_real_debug(f));
  }
};

// The reader's machinery; a friend of Parser so the primitives stay its only public face.
struct ParserAccess {
  using Kind = PayloadError::Kind;

  Parser& p;

  int peek() const {
    return p.pos_ < p.input_.size() ? static_cast<unsigned char>(p.input_[p.pos_]) : kEof;
  }
  void eat() { ++p.pos_; }
  int next() {
    const int c = peek();
    if (c != kEof) ++p.pos_;
    return c;
  }
  int skip_ws() {
    for (;;) {
      const int c = peek();
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        eat();
      } else {
        return c;
      }
    }
  }

  std::string path_prefix() const {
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

  [[noreturn]] void fail_at(Kind kind, std::string_view message, std::size_t index) const {
    const std::string_view before = p.input_.substr(0, index);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    std::size_t line = 1;
    for (std::size_t k = 0; k < line_start; ++k) {
      if (p.input_[k] == '\n') ++line;
    }
    throw PayloadError(kind, fmt::format("{}{} at line {} column {}", path_prefix(), message, line,
                                         index - line_start));
  }
  // At the bytes read so far.
  [[noreturn]] void fail(Kind kind, std::string_view message) const {
    fail_at(kind, message, p.pos_);
  }
  // Counting the byte just looked at.
  [[noreturn]] void fail_peek(Kind kind, std::string_view message) const {
    fail_at(kind, message, std::min(p.input_.size(), p.pos_ + 1));
  }
  [[noreturn]] void syntax(std::string_view message) const { fail(Kind::Syntax, message); }
  [[noreturn]] void syntax_peek(std::string_view message) const {
    fail_peek(Kind::Syntax, message);
  }

  void parse_ident(std::string_view rest) {
    for (char expected : rest) {
      const int c = next();
      if (c == kEof) syntax("EOF while parsing a value");
      if (c != static_cast<unsigned char>(expected)) syntax("expected ident");
    }
  }

  // --- strings -------------------------------------------------------------------------

  std::uint16_t hex4() {
    if (p.pos_ + 4 > p.input_.size()) {
      p.pos_ = p.input_.size();
      syntax("EOF while parsing a string");
    }
    std::uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = text::hex_value(p.input_[p.pos_]);
      ++p.pos_;
      if (v < 0) syntax("invalid escape");
      n = static_cast<std::uint16_t>((n << 4) | v);
    }
    return n;
  }

  // The code point of a \u escape whose backslash and u have been eaten: a surrogate pair
  // when it begins one.
  char32_t unicode_escape() {
    const std::uint16_t n = hex4();
    if (n >= 0xDC00 && n <= 0xDFFF) syntax("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) return n;
    // A leading surrogate must be followed by the escape of a trailing one.
    for (char expected : {'\\', 'u'}) {
      const int c = peek();
      if (c == kEof) syntax("EOF while parsing a string");
      eat();
      if (c != expected) syntax("unexpected end of hex escape");
    }
    const std::uint16_t n2 = hex4();
    if (n2 < 0xDC00 || n2 > 0xDFFF) syntax("lone leading surrogate in hex escape");
    return ((static_cast<char32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  }

  // Reads a string whose opening quote has been eaten, escapes decoded into `out` when there is
  // one. A string that is skipped is checked as one that is kept: JSON text is UTF-8 throughout.
  void scan_string(std::string* out) {
    const std::string_view in = p.input_;
    // The raw runs between escapes are checked one by one: an escape writes whole characters,
    // so the text is well-formed exactly when every run is. Refused at the closing quote, as
    // the text read whole would be.
    bool utf8 = true;
    for (;;) {
      const std::size_t start = p.pos_;
      while (p.pos_ < in.size()) {
        const auto c = static_cast<unsigned char>(in[p.pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++p.pos_;
      }
      const std::string_view run = in.substr(start, p.pos_ - start);
      utf8 = utf8 && text::is_utf8(run);
      if (out != nullptr) out->append(run);
      if (p.pos_ == in.size()) syntax("EOF while parsing a string");
      const char c = in[p.pos_];
      ++p.pos_;
      if (c == '"') {
        if (!utf8) syntax("invalid unicode code point");
        return;
      }
      if (c != '\\') syntax("control character (\\u0000-\\u001F) found while parsing a string");
      char decoded = 0;
      switch (next()) {
        case kEof:
          syntax("EOF while parsing a string");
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
          continue;
        }
        default:
          syntax("invalid escape");
      }
      if (out != nullptr) out->push_back(decoded);
    }
  }

  std::string parse_string() {
    std::string out;
    scan_string(&out);
    return out;
  }

  // Skips a string whose opening quote has been eaten.
  void ignore_string() { scan_string(nullptr); }

  // --- numbers -------------------------------------------------------------------------

  // The reals: the literal from `start` (its first digit) to the current position, read
  // without regard to the locale. Too large is refused; too small reads as zero.
  double finish_real(bool positive, std::size_t start) {
    const std::string_view literal = p.input_.substr(start, p.pos_ - start);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
      if (decimal_magnitude(literal) > 0) syntax("number out of range");
      value = 0.0;
    }
    if (std::isinf(value)) syntax("number out of range");
    return positive ? value : -value;
  }

  // Roughly log10 of a well-formed literal whose value is out of range: positive for huge.
  static long long decimal_magnitude(std::string_view literal) {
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
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (literal[i] - '0');
      }
      if (negative) exponent = -exponent;
    }
    return position + exponent;
  }

  void digits() {
    while (is_digit(peek())) eat();
  }

  double parse_exponent(bool positive, std::size_t start) {
    eat();  // e or E
    if (peek() == '+' || peek() == '-') eat();
    const int c = next();
    if (c == kEof) syntax("EOF while parsing a value");
    if (!is_digit(c)) syntax("invalid number");
    digits();
    return finish_real(positive, start);
  }

  double parse_decimal(bool positive, std::size_t start) {
    eat();  // the point
    const std::size_t first_digit = p.pos_;
    digits();
    if (p.pos_ == first_digit) {
      if (peek() == kEof) syntax_peek("EOF while parsing a value");
      syntax_peek("invalid number");
    }
    if (peek() == 'e' || peek() == 'E') return parse_exponent(positive, start);
    return finish_real(positive, start);
  }

  ParsedNumber parse_number_tail(bool positive, std::uint64_t significand, std::size_t start) {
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
      n.i = significand == static_cast<std::uint64_t>(INT64_MAX) + 1
                ? INT64_MIN
                : -static_cast<std::int64_t>(significand);
    } else {
      n.type = ParsedNumber::Type::F64;
      n.f = -static_cast<double>(significand);
    }
    return n;
  }

  // A number whose sign (if any) has been eaten.
  ParsedNumber parse_integer(bool positive) {
    const std::size_t start = p.pos_;
    const int c = next();
    if (c == kEof) syntax("EOF while parsing a value");
    if (c == '0') {
      if (is_digit(peek())) syntax_peek("invalid number");
      return parse_number_tail(positive, 0, start);
    }
    if (!is_digit(c)) syntax("invalid number");
    std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
    for (;;) {
      const int d = peek();
      if (!is_digit(d)) return parse_number_tail(positive, significand, start);
      const auto digit = static_cast<std::uint64_t>(d - '0');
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

  void ignore_exponent() {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    const int c = next();
    if (!is_digit(c)) syntax("invalid number");
    digits();
  }

  void ignore_number() {
    const int c = next();
    if (c == '0') {
      if (is_digit(peek())) syntax_peek("invalid number");
    } else if (is_digit(c)) {
      digits();
    } else {
      syntax("invalid number");
    }
    if (peek() == '.') {
      eat();
      const std::size_t first_digit = p.pos_;
      digits();
      if (p.pos_ == first_digit) syntax_peek("invalid number");
    }
    if (peek() == 'e' || peek() == 'E') ignore_exponent();
  }

  // --- values --------------------------------------------------------------------------

  // The refusal of a value of the wrong JSON type: the found value is read (so the position
  // follows it) and described; a byte that starts no value is a syntax fault.
  [[noreturn]] void invalid_type(std::string_view expected) {
    std::string found;
    switch (skip_ws()) {
      case 'n':
        eat();
        parse_ident("ull");
        found = "null";
        break;
      case 't':
        eat();
        parse_ident("rue");
        found = "boolean `true`";
        break;
      case 'f':
        eat();
        parse_ident("alse");
        found = "boolean `false`";
        break;
      case '-':
        eat();
        found = parse_integer(false).describe();
        break;
      case '"':
        eat();
        found = "string " + debug_string(parse_string());
        break;
      case '[':
        found = "sequence";
        break;
      case '{':
        found = "map";
        break;
      default:
        if (is_digit(peek())) {
          found = parse_integer(true).describe();
          break;
        }
        syntax_peek("expected value");
    }
    fail(Kind::Data, fmt::format("invalid type: {}, expected {}", found, expected));
  }

  ParsedNumber read_number(std::string_view expected) {
    const int c = skip_ws();
    if (c == kEof) syntax_peek("EOF while parsing a value");
    if (c == '-') {
      eat();
      return parse_integer(false);
    }
    if (is_digit(c)) return parse_integer(true);
    invalid_type(expected);
  }

  std::string read_string(std::string_view expected) {
    const int c = skip_ws();
    if (c == kEof) syntax_peek("EOF while parsing a value");
    if (c != '"') invalid_type(expected);
    eat();
    return parse_string();
  }

  // Skips one value of any shape, iteratively so that depth costs no stack.
  void ignore_value() {
    std::vector<char> frames;
    for (;;) {
      const int c = skip_ws();
      bool opened = false;
      switch (c) {
        case kEof:
          syntax_peek("EOF while parsing a value");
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
          syntax_peek("expected value");
      }
      bool accept_comma = !opened;
      if (frames.empty()) return;
      // After a value (or an opening): a comma, the closing of the innermost frame, or (just
      // after an opening) the first element or entry.
      for (;;) {
        const char frame = frames.back();
        const int d = skip_ws();
        if (d == kEof) {
          syntax_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        }
        if (d == ',' && accept_comma) {
          eat();
          break;
        }
        if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
          eat();
          frames.pop_back();
          if (frames.empty()) return;
          accept_comma = true;
          continue;
        }
        if (accept_comma) {
          syntax_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        }
        break;
      }
      if (frames.back() == '{') {
        const int k = skip_ws();
        if (k == kEof) syntax_peek("EOF while parsing an object");
        if (k != '"') syntax_peek("key must be a string");
        eat();
        ignore_string();
        const int colon = skip_ws();
        if (colon == kEof) syntax_peek("EOF while parsing an object");
        if (colon != ':') syntax_peek("expected `:`");
        eat();
      }
    }
  }

  // Whether a list has one more element: after the first, a comma must come before it.
  bool has_next_element(bool& first) {
    const int c = skip_ws();
    if (c == kEof) syntax_peek("EOF while parsing a list");
    if (c == ']') return false;
    if (first) {
      first = false;
      return true;
    }
    if (c != ',') syntax_peek("expected `,` or `]`");
    eat();
    const int d = skip_ws();
    if (d == ']') syntax_peek("trailing comma");
    if (d == kEof) syntax_peek("EOF while parsing a value");
    return true;
  }

  void object_colon() {
    const int c = skip_ws();
    if (c == ':') {
      eat();
      return;
    }
    if (c == kEof) syntax_peek("EOF while parsing an object");
    syntax_peek("expected `:`");
  }

  std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
    std::string expected;
    if (variants.size() == 1) {
      expected = fmt::format("`{}`", variants[0]);
    } else if (variants.size() == 2) {
      expected = fmt::format("`{}` or `{}`", variants[0], variants[1]);
    } else {
      expected = "one of ";
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) expected += ", ";
        expected += fmt::format("`{}`", variants[i]);
      }
    }
    return fmt::format("unknown variant `{}`, expected {}", found, expected);
  }

  std::size_t match_variant(std::string_view found, std::span<const std::string_view> variants) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (variants[i] == found) return i;
    }
    fail(Kind::Data, unknown_variant(found, variants));
  }

  void push_key(std::string_view key) { p.path_.push_back(Parser::PathSegment{key, 0}); }
  void push_index(std::size_t index) { p.path_.push_back(Parser::PathSegment{{}, index}); }
  void pop_segment() { p.path_.pop_back(); }

  void read_field(const FieldSpec& field, void* record) {
    if (field.optional && skip_ws() == 'n') {
      eat();
      parse_ident("ull");
      return;  // absent, as if the key were missing
    }
    field.read(p, record);
  }
};

std::string Parser::read_string() {
  return ParserAccess{*this}.read_string("a string");
}

std::int32_t Parser::read_i32() {
  ParserAccess a{*this};
  const ParsedNumber n = a.read_number("i32");
  switch (n.type) {
    case ParsedNumber::Type::U64:
      if (n.u <= static_cast<std::uint64_t>(INT32_MAX)) return static_cast<std::int32_t>(n.u);
      break;
    case ParsedNumber::Type::I64:
      if (n.i >= INT32_MIN && n.i <= INT32_MAX) return static_cast<std::int32_t>(n.i);
      break;
    case ParsedNumber::Type::F64:
      a.fail(PayloadError::Kind::Data, fmt::format("invalid type: {}, expected i32", n.describe()));
  }
  a.fail(PayloadError::Kind::Data, fmt::format("invalid value: {}, expected i32", n.describe()));
}

std::uint32_t Parser::read_u32() {
  ParserAccess a{*this};
  const ParsedNumber n = a.read_number("u32");
  switch (n.type) {
    case ParsedNumber::Type::U64:
      if (n.u <= UINT32_MAX) return static_cast<std::uint32_t>(n.u);
      break;
    case ParsedNumber::Type::I64:
      break;
    case ParsedNumber::Type::F64:
      a.fail(PayloadError::Kind::Data, fmt::format("invalid type: {}, expected u32", n.describe()));
  }
  a.fail(PayloadError::Kind::Data, fmt::format("invalid value: {}, expected u32", n.describe()));
}

std::vector<std::uint32_t> Parser::read_u32_list() {
  ParserAccess a{*this};
  const int c = a.skip_ws();
  if (c == kEof) a.syntax_peek("EOF while parsing a value");
  if (c != '[') a.invalid_type("a sequence");
  a.eat();
  std::vector<std::uint32_t> values;
  bool first = true;
  while (a.has_next_element(first)) {
    path_.push_back(PathSegment{{}, values.size()});
    values.push_back(read_u32());
    path_.pop_back();
  }
  a.eat();  // the closing bracket
  return values;
}

bool Parser::read_null() {
  ParserAccess a{*this};
  if (a.skip_ws() != 'n') return false;
  a.eat();
  a.parse_ident("ull");
  return true;
}

std::size_t Parser::read_unit_variant(std::span<const std::string_view> variants) {
  ParserAccess a{*this};
  const int c = a.skip_ws();
  if (c == '"') {
    a.eat();
    const std::string found = a.parse_string();
    return a.match_variant(found, variants);
  }
  if (c == kEof) a.syntax_peek("EOF while parsing a value");
  if (c != '{') a.syntax_peek("expected value");
  // {"variant": null}
  a.eat();
  const std::string found = a.read_string("variant identifier");
  const std::size_t index = a.match_variant(found, variants);
  a.object_colon();
  const int v = a.skip_ws();
  if (v == kEof) a.syntax_peek("EOF while parsing a value");
  if (v != 'n') a.invalid_type("unit");
  a.eat();
  a.parse_ident("ull");
  const int end = a.skip_ws();
  if (end == '}') {
    a.eat();
    return index;
  }
  if (end == kEof) a.syntax("EOF while parsing an object");
  a.syntax("expected value");
}

void read_struct(std::string_view body, const StructSpec& layout, void* record) {
  using Kind = PayloadError::Kind;
  Parser parser(body);
  ParserAccess a{parser};
  const int c = a.skip_ws();
  if (c == kEof) a.syntax_peek("EOF while parsing a value");

  if (c == '[') {
    // Array form: every field's value in declaration order.
    a.eat();
    bool first = true;
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
      if (!a.has_next_element(first)) {
        a.eat();  // the closing bracket
        a.fail(Kind::Data, fmt::format("invalid length {}, expected {}", i, layout.length_text));
      }
      a.push_index(i);
      a.read_field(layout.fields[i], record);
      a.pop_segment();
    }
    const int end = a.skip_ws();
    if (end == ']') return;
    if (end == kEof) a.syntax_peek("EOF while parsing a list");
    if (end == ',') {
      a.eat();
      if (a.skip_ws() == ']') a.syntax_peek("trailing comma");
    }
    a.syntax_peek("trailing characters");
  }

  if (c != '{') a.invalid_type(layout.description);

  // Object form: entries in the order they come.
  a.eat();
  std::vector<bool> seen(layout.fields.size(), false);
  bool first = true;
  for (;;) {
    int k = a.skip_ws();
    if (k == '}') break;
    if (k == ',' && !first) {
      a.eat();
      k = a.skip_ws();
    } else if (k == kEof) {
      a.syntax_peek("EOF while parsing an object");
    } else if (first) {
      first = false;
    } else {
      a.syntax_peek("expected `,` or `}`");
    }
    if (k == '}') a.syntax_peek("trailing comma");
    if (k == kEof) a.syntax_peek("EOF while parsing a value");
    if (k != '"') a.syntax_peek("key must be a string");
    a.eat();
    const std::string key = a.parse_string();

    std::optional<std::size_t> field;
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
      if (layout.fields[i].name == key) {
        field = i;
        break;
      }
    }
    if (field) {
      if (seen[*field]) a.fail(Kind::Data, fmt::format("duplicate field `{}`", key));
      seen[*field] = true;
    }
    a.object_colon();
    a.push_key(key);
    if (field) {
      a.read_field(layout.fields[*field], record);
    } else {
      a.ignore_value();
    }
    a.pop_segment();
  }
  a.eat();  // the closing brace
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    if (!seen[i] && !layout.fields[i].optional) {
      a.fail(Kind::Data, fmt::format("missing field `{}`", layout.fields[i].name));
    }
  }
}

}  // namespace json
