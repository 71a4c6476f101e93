#pragma once

// The payload reader's lexer: the byte position over the body, and the reading of JSON's
// tokens and values (strings, numbers, literals, values skipped whole) with the refusals of
// faults met there. The binding of values to record fields (json/payload_reader.cpp) reads
// through it; the texts are json/payload_refusals.hpp's.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/payload_reader.hpp"

namespace json {

inline constexpr int kEof = -1;

// A number as the reader first sees it, before the target type judges it.
struct ParsedNumber {
  enum class Type { U64, I64, F64 } type;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  // "integer `5`", "floating point `2.5`".
  std::string describe() const;
};

// Works on a Parser's state (a friend of it), so that the value primitives stay Parser's only
// public face.
class PayloadLexer {
 public:
  using Kind = PayloadError::Kind;
  Parser& p;

  static bool is_digit(int c) { return c >= '0' && c <= '9'; }

  // The byte at the position (as unsigned), or kEof.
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

  // --- refusals, at the position -----------------------------------------------------------
  // "nom: ", "score_sets_equipe_1[1]: ", or nothing outside every field.
  std::string path_prefix() const;
  // Throws the refusal of `message`, detected after `index` bytes.
  [[noreturn]] void fail_at(Kind kind, std::string_view message, std::size_t index) const;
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
  void parse_ident(std::string_view rest);

  // --- strings -------------------------------------------------------------------------
  std::uint16_t hex4();
  // The code point of a \u escape whose backslash and u have been eaten: a surrogate pair
  // when it begins one.
  char32_t unicode_escape();
  // Reads a string whose opening quote has been eaten, escapes decoded into `out` when there is
  // one. A string that is skipped is checked as one that is kept: JSON text is UTF-8 throughout.
  void scan_string(std::string* out);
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
  double finish_real(bool positive, std::size_t start);
  // Roughly log10 of a well-formed literal whose value is out of range: positive for huge.
  static long long decimal_magnitude(std::string_view literal);
  void digits();
  double parse_exponent(bool positive, std::size_t start);
  double parse_decimal(bool positive, std::size_t start);
  ParsedNumber parse_number_tail(bool positive, std::uint64_t significand, std::size_t start);
  // A number whose sign (if any) has been eaten.
  ParsedNumber parse_integer(bool positive);
  void ignore_exponent();
  void ignore_number();

  // --- values --------------------------------------------------------------------------
  // The refusal of a value of the wrong JSON type: the found value is read (so the position
  // follows it) and described; a byte that starts no value is a syntax fault.
  [[noreturn]] void invalid_type(std::string_view expected);
  ParsedNumber read_number(std::string_view expected);
  std::string read_string(std::string_view expected);
  // Skips one value of any shape, iteratively so that depth costs no stack.
  void ignore_value();
  // Whether a list has one more element: after the first, a comma must come before it.
  bool has_next_element(bool& first);
  void object_colon();

  // The path of refusals.
  void push_key(std::string_view key) { p.path_.push_back(Parser::PathSegment{key, 0}); }
  void push_index(std::size_t index) { p.path_.push_back(Parser::PathSegment{{}, index}); }
  void pop_segment() { p.path_.pop_back(); }
};

}  // namespace json
