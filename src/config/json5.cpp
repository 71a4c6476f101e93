/*
 * Parses JSON5 text into config values with a recursive-descent Parser that walks the UTF-8 bytes
 * one code point at a time. document reads one value between optional blanks and comments. value
 * dispatches on the first character to object, array, string, number or a keyword, and object and
 * array recurse back into value with a depth one greater. Every Value produced is tagged with the
 * origin string. Every error goes through fail, which turns the current byte offset into a line
 * and column before throwing ParseError.
 */
#include "config/json5.hpp"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace config::json5 {

namespace {

// Sentinel returned past the end of the text. It lies above 0x10FFFF, so no decoded character ever
// equals it.
constexpr char32_t kEnd = 0xFFFFFFFF;

bool is_digit(char32_t c) {
  return c >= '0' && c <= '9';
}

// These end a // comment; the terminator itself is left for skip_blanks to consume as white space.
bool is_line_terminator(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

// White space of ECMAScript: the ASCII blanks, no-break space, byte order mark, line
// terminators and the Unicode space separators.
bool is_white_space(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// ASCII letters, '$' and '_', or any code point from 0x80 up that is not white space. Non-ASCII
// keys are therefore accepted without a Unicode category table.
bool is_identifier_start(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_' ||
         (c >= 0x80 && c <= 0x10FFFF && !is_white_space(c));
}

bool is_identifier_part(char32_t c) {
  return is_identifier_start(c) || is_digit(c) || c == 0x200C || c == 0x200D;
}

// Printable characters are shown as themselves. Control characters and DEL are shown by number: a
// tab gives "character U+0009".
std::string describe(char32_t c) {
  if (c == kEnd) return "end of input";
  if (c >= 0x20 && c != 0x7F) {
    std::string shown;
    text::append_utf8(shown, c);
    return fmt::format("character '{}'", shown);
  }
  return fmt::format("character U+{:04X}", static_cast<std::uint32_t>(c));
}

// pos_ is a byte offset into text_. origin_ is a reference, so the origin string must outlive the
// parser, which parse guarantees by using it only within one call.
class Parser {
 public:
  Parser(std::string_view text, const std::string& origin) : text_(text), origin_(origin) {}

  // Anything but blanks or comments after the root value is an error, so "1 2" fails at the '2'.
  Value document() {
    skip_blanks();
    Value root = value(0);
    skip_blanks();
    if (peek() != kEnd) fail(fmt::format("unexpected {} after the value", describe(peek())));
    return root;
  }

 private:
  // Decodes the code point at `at` (the text is known to be UTF-8) and its byte length.
  char32_t decode(std::size_t at, std::size_t& length) const {
    if (at >= text_.size()) {
      length = 0;
      return kEnd;
    }
    auto byte = static_cast<unsigned char>(text_[at]);
    if (byte < 0x80) {
      length = 1;
      return byte;
    }
    char32_t code = 0;
    if ((byte & 0xE0) == 0xC0) {
      length = 2, code = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3, code = byte & 0x0F;
    } else {
      length = 4, code = byte & 0x07;
    }
    length = std::min(length, text_.size() - at);
    for (std::size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text_[at + k]) & 0x3F);
    }
    return code;
  }

  char32_t peek() const {
    std::size_t length = 0;
    return decode(pos_, length);
  }

  char32_t peek_next() const {
    std::size_t length = 0;
    decode(pos_, length);
    std::size_t next_length = 0;
    return decode(pos_ + length, next_length);
  }

  char32_t take() {
    std::size_t length = 0;
    char32_t c = decode(pos_, length);
    pos_ += length;
    return c;
  }

  // Rescans from the start to pos_ counting code points. Only '\n' starts a new line, so "\r\n"
  // counts once. Columns count code points, not bytes.
  [[noreturn]] void fail(const std::string& what) const {
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t at = 0;
    while (at < pos_ && at < text_.size()) {
      std::size_t length = 0;
      char32_t c = decode(at, length);
      at += length;
      if (c == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw ParseError(fmt::format("{} at line {} column {}", what, line, column));
  }

  void expect(char32_t wanted, std::string_view what) {
    if (peek() != wanted) fail(fmt::format("expected {}, found {}", what, describe(peek())));
    take();
  }

  // Loops so that white space and both kinds of comment can alternate in any order. A block
  // comment must be closed before the end of input.
  void skip_blanks() {
    while (true) {
      char32_t c = peek();
      if (is_white_space(c)) {
        take();
      } else if (c == '/' && peek_next() == '/') {
        while (peek() != kEnd && !is_line_terminator(peek())) take();
      } else if (c == '/' && peek_next() == '*') {
        take();
        take();
        while (!(peek() == '*' && peek_next() == '/')) {
          if (peek() == kEnd) fail("unterminated comment");
          take();
        }
        take();
        take();
      } else {
        return;
      }
    }
  }

  // Depth is 0 at the root and grows by one per nested object or array, so the bound limits
  // recursion. 'I' and 'N' go to number for Infinity and NaN.
  Value value(int depth) {
    if (depth > kMaxDepth) fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
    char32_t c = peek();
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"' || c == '\'') return Value{string(), origin_};
    if (is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'I' || c == 'N') {
      return Value{number(), origin_};
    }
    if (is_identifier_start(c)) {
      auto start = pos_;
      auto word = identifier();
      if (word == "true") return Value{true, origin_};
      if (word == "false") return Value{false, origin_};
      if (word == "null") return Value{Value::None{}, origin_};
      // Rewinds to the start of the word so the error position points at the word, not after it.
      pos_ = start;
      fail(fmt::format("unexpected word '{}'", word));
    }
    fail(fmt::format("expected a value, found {}", describe(c)));
  }

  Value object(int depth) {
    take();
    Value out{Value::Table{}, origin_};
    skip_blanks();
    while (peek() != '}') {
      std::string key;
      char32_t c = peek();
      if (c == '"' || c == '\'') {
        key = string();
      } else if (is_identifier_start(c) || c == '\\') {
        key = identifier();
      } else {
        fail(fmt::format("expected a key, found {}", describe(c)));
      }
      skip_blanks();
      expect(':', "':'");
      skip_blanks();
      set_entry(out.table(), key, value(depth + 1));
      skip_blanks();
      if (peek() == ',') {
        take();
        skip_blanks();
      } else if (peek() != '}') {
        fail(fmt::format("expected ',' or '}}', found {}", describe(peek())));
      }
    }
    take();
    return out;
  }

  // Same comma handling as object, so [1, 2,] gives two elements and [,] fails with "expected a
  // value".
  Value array(int depth) {
    take();
    Value::List list;
    skip_blanks();
    while (peek() != ']') {
      list.push_back(value(depth + 1));
      skip_blanks();
      if (peek() == ',') {
        take();
        skip_blanks();
      } else if (peek() != ']') {
        fail(fmt::format("expected ',' or ']', found {}", describe(peek())));
      }
    }
    take();
    return Value{std::move(list), origin_};
  }

  char32_t unicode_escape() {
    char32_t code = 0;
    for (int k = 0; k < 4; ++k) {
      if (!text::is_hex_digit(peek())) fail("invalid \\u escape");
      code = (code << 4) | static_cast<char32_t>(text::hex_value(take()));
    }
    return code;
  }

  // \uXXXX, joining a surrogate pair; a lone surrogate cannot be written as UTF-8.
  char32_t unicode_escape_sequence() {
    char32_t code = unicode_escape();
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (peek() == '\\' && peek_next() == 'u') {
        take();
        take();
        char32_t low = unicode_escape();
        if (low >= 0xDC00 && low <= 0xDFFF) {
          return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
      }
      fail("unpaired surrogate in \\u escape");
    }
    if (code >= 0xDC00 && code <= 0xDFFF) fail("unpaired surrogate in \\u escape");
    return code;
  }

  // Either quote kind closes only the quote that opened it, so 'a"b' is one string. A raw '\n' or
  // '\r' inside a string is rejected, while U+2028 and U+2029 pass through.
  std::string string() {
    char32_t quote = take();
    std::string out;
    while (true) {
      char32_t c = peek();
      if (c == kEnd) fail("unterminated string");
      if (c == quote) {
        take();
        return out;
      }
      if (c == '\n' || c == '\r') fail("line break in string");
      take();
      if (c != '\\') {
        text::append_utf8(out, c);
        continue;
      }
      char32_t escaped = peek();
      if (escaped == kEnd) fail("unterminated string");
      take();
      switch (escaped) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'v':
          out += '\v';
          break;
        case '0':
          // "\0" must not be followed by a digit, so "\01" fails instead of being read as an
          // octal-like escape.
          if (is_digit(peek())) fail("invalid escape");
          out += '\0';
          break;
        // Two hex digits form a code point that is then written as UTF-8, so "\xE9" adds two
        // bytes, not the single byte 0xE9.
        case 'x': {
          char32_t code = 0;
          for (int k = 0; k < 2; ++k) {
            if (!text::is_hex_digit(peek())) fail("invalid \\x escape");
            code = (code << 4) | static_cast<char32_t>(text::hex_value(take()));
          }
          text::append_utf8(out, code);
          break;
        }
        case 'u':
          text::append_utf8(out, unicode_escape_sequence());
          break;
        case '\r':
          // A backslash before a line break continues the string on the next line.
          if (peek() == '\n') take();
          break;
        // Line continuation: the escaped terminator is dropped and adds nothing to the string.
        case '\n':
        case 0x2028:
        case 0x2029:
          break;
        // Any other escaped character stands for itself ("\q" gives 'q'); escaped digits 1 to 9
        // are rejected.
        default:
          if (is_digit(escaped)) fail("invalid escape");
          text::append_utf8(out, escaped);
      }
    }
  }

  std::string identifier() {
    std::string out;
    bool first = true;
    while (true) {
      char32_t c = peek();
      if (c == '\\') {
        take();
        if (peek() != 'u') fail("invalid escape in key");
        take();
        c = unicode_escape_sequence();
        if (first ? !is_identifier_start(c) : !is_identifier_part(c)) fail("invalid key");
        text::append_utf8(out, c);
      } else if (first ? is_identifier_start(c) : is_identifier_part(c)) {
        take();
        text::append_utf8(out, c);
      } else {
        return out;
      }
      first = false;
    }
  }

  // The sign is consumed first and applied at the end. The sign of NaN is ignored. "0x" reads hex
  // digits; otherwise decimal with an optional fraction and exponent, where ".5" and "5." are both
  // accepted.
  Value::Kind number() {
    bool negative = false;
    if (peek() == '+' || peek() == '-') negative = take() == '-';
    char32_t c = peek();
    if (c == 'I' || c == 'N') {
      auto word = identifier();
      if (word == "Infinity") {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
      }
      if (word == "NaN") return std::numeric_limits<double>::quiet_NaN();
      fail(fmt::format("unexpected word '{}'", word));
    }
    if (c == '0' && (peek_next() == 'x' || peek_next() == 'X')) {
      take();
      take();
      std::string digits;
      while (text::is_hex_digit(peek())) digits += static_cast<char>(take());
      if (digits.empty()) fail("expected hexadecimal digits");
      return integer(digits, 16, negative);
    }
    std::string digits;
    bool whole = true;
    // Rejects "01" and "-01", while "0", "0.5" and "0e1" pass.
    if (c == '0' && is_digit(peek_next())) fail("leading zero in number");
    while (is_digit(peek())) digits += static_cast<char>(take());
    if (peek() == '.') {
      whole = false;
      digits += static_cast<char>(take());
      while (is_digit(peek())) digits += static_cast<char>(take());
    }
    if (digits.empty() || digits == ".") fail("expected digits");
    if (peek() == 'e' || peek() == 'E') {
      whole = false;
      digits += static_cast<char>(take());
      if (peek() == '+' || peek() == '-') digits += static_cast<char>(take());
      if (!is_digit(peek())) fail("expected exponent digits");
      while (is_digit(peek())) digits += static_cast<char>(take());
    }
    // A letter right after the digits is rejected, so "12px" fails instead of stopping at 12.
    if (is_identifier_start(peek())) fail(fmt::format("unexpected {} in number", describe(peek())));
    if (whole) return integer(digits, 10, negative);
    return real(digits, negative);
  }

  // A signed value when it fits, else an unsigned one, else a floating-point number.
  Value::Kind integer(const std::string& digits, int base, bool negative) {
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec == std::errc{} && end == digits.data() + digits.size()) {
      constexpr auto kMaxSigned =
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      if (!negative) {
        if (magnitude <= kMaxSigned) return static_cast<std::int64_t>(magnitude);
        return magnitude;
      }
      if (magnitude <= kMaxSigned + 1) return static_cast<std::int64_t>(0 - magnitude);
    }
    // Too large for 64 bits: the nearest double, as for any other number too long to be exact.
    return real(base == 16 ? "0x" + digits : digits, negative);
  }

  // The C locale is used explicitly so that '.' is the decimal point whatever the process locale
  // is. The locale object is created once and kept for the whole process.
  static double real(const std::string& digits, bool negative) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    double number = strtod_l(digits.c_str(), nullptr, c_locale);
    return negative ? -number : number;
  }

  std::string_view text_;
  const std::string& origin_;
  std::size_t pos_ = 0;
};

}  // namespace

// A fresh parser for each call, so no position or state carries over between documents.
Value parse(std::string_view text, const std::string& origin) {
  return Parser(text, origin).document();
}

}  // namespace config::json5
