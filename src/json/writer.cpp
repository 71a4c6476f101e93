/*
 * Writes JSON trees and reals in the reply's fixed format, and renders the debug notations used in
 * refusal texts. For a real, shortest_digits reads the shortest scientific output of std::to_chars
 * into a digit string and a decimal-point position. append_real and format_real_debug then choose
 * the plain or the exponent form from that position, each with its own bounds. write_value walks
 * either tree type recursively and hands reals and strings to append_real and append_string.
 * debug_string decodes UTF-8 one character at a time and escapes quotes, backslashes, controls,
 * invisible characters and any byte that starts no valid character.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "text/utf8.hpp"

namespace json {

namespace {

// The shortest decimal digits that read back as `value` (finite, not negative), and the
// position of the decimal point: value = 0.d1d2d3... x 10^point.
struct Digits {
  // The shortest round-trip form of a double has at most 17 significant digits, so 32 places are
  // enough.
  char digits[32];
  int count = 0;
  // 7.5 is held as digits "75" with point 1; 0.00012 as "12" with point -3.
  int point = 0;
};

Digits shortest_digits(double value) {
  Digits d;
  if (value == 0.0) {
    d.digits[0] = '0';
    d.count = 1;
    d.point = 1;
    return d;
  }
  char buffer[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double:
  // 1234.5 gives "1.2345e+03".
  auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  // "d.ddde+XX" or "de-XX"
  const char* p = buffer;
  const char* end = result.ptr;
  while (p < end && *p != 'e') {
    if (*p != '.') d.digits[d.count++] = *p;
    ++p;
  }
  int exponent = 0;
  if (p < end) {
    ++p;
    // from_chars does not take a leading '+', so it is stepped over; a '-' is read as the sign.
    std::from_chars(*p == '+' ? p + 1 : p, end, exponent);
  }
  // Trailing zeros of the mantissa carry nothing.
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  // d.ddd x 10^e equals 0.dddd x 10^(e+1): "1.2345e+03" gives point 4.
  d.point = exponent + 1;
  return d;
}

void append_exponent_form(std::string& out, const Digits& d) {
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, d.count - 1);
  }
  out.push_back('e');
  // The exponent is point - 1, written with no '+' or padding: 1e16 has point 17 and prints
  // "1e16".
  out += std::to_string(d.point - 1);
}

// Plain notation: digits with the point inserted, at least one digit after it.
void append_plain_form(std::string& out, const Digits& d) {
  // 0.00012 (digits "12", point -3) gives "0." then three zeros then "12".
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(d.digits, d.count);
  } else if (d.point >= d.count) {
    out.append(d.digits, d.count);
    out.append(static_cast<std::size_t>(d.point - d.count), '0');
    out += ".0";
  } else {
    // 7.5 (digits "75", point 1) gives "7.5".
    out.append(d.digits, d.point);
    out.push_back('.');
    out.append(d.digits + d.point, d.count - d.point);
  }
}

template <class Json>
void write_value(std::string& out, const Json& value) {
  using nlohmann::detail::value_t;
  switch (value.type()) {
    case value_t::null:
    case value_t::discarded:
      out += "null";
      return;
    case value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case value_t::number_integer:
      // Integers are written as exact decimals; only number_float goes through append_real.
      out += std::to_string(value.template get<std::int64_t>());
      return;
    case value_t::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      return;
    case value_t::number_float:
      append_real(out, value.template get<double>());
      return;
    case value_t::string:
      append_string(out, value.template get_ref<const std::string&>());
      return;
    case value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, element);
      }
      out.push_back(']');
      return;
    }
    case value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, it.key());
        out.push_back(':');
        write_value(out, it.value());
      }
      out.push_back('}');
      return;
    }
    case value_t::binary: {
      // Never produced by the system; written as the array of its bytes.
      out.push_back('[');
      bool first = true;
      for (auto byte : value.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        out += std::to_string(static_cast<unsigned>(byte));
      }
      out.push_back(']');
      return;
    }
  }
}

}  // namespace

void dump_to(std::string& out, const Value& value) {
  write_value(out, value);
}
void dump_to(std::string& out, const Ordered& value) {
  write_value(out, value);
}

std::string dump(const Value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string dump(const Ordered& value) {
  std::string out;
  write_value(out, value);
  return out;
}

void append_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The sign comes from signbit and the digits from the magnitude, so -0.0 prints "-0.0".
  if (std::signbit(value)) out.push_back('-');
  const Digits d = shortest_digits(std::fabs(value));
  // Plain from 10^-5 (point -4) up to below 10^16 (point 16); exponent form outside.
  if (d.point > -5 && d.point <= 16) {
    append_plain_form(out, d);
  } else {
    append_exponent_form(out, d);
  }
}

std::string format_real(double value) {
  std::string out;
  append_real(out, value);
  return out;
}

std::string format_real_debug(double value) {
  std::string out;
  // Unlike append_real, non-finite values are named: "NaN" with no sign, "inf" or "-inf".
  if (std::isnan(value)) return "NaN";
  if (std::signbit(value)) out.push_back('-');
  if (std::isinf(value)) return out + "inf";
  const double magnitude = std::fabs(value);
  const Digits d = shortest_digits(magnitude);
  // The bounds are tested on the magnitude: 0.0001 prints "0.0001" while 0.00001 prints "1e-5";
  // zero is always plain.
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    append_plain_form(out, d);
  } else {
    append_exponent_form(out, d);
  }
  return out;
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // The byte is compared as unsigned so that UTF-8 bytes from 0x80, negative as a signed char,
    // are not taken for controls.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(hex[byte >> 4]);
          out.push_back(hex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

namespace {

// Decodes one UTF-8 character at `i` (advancing it); a byte that starts no valid character
// is returned alone as a code point above 0x10FFFF so the caller escapes it.
std::uint32_t next_code_point(std::string_view bytes, std::size_t& i) {
  if (auto c = text::decode_utf8(bytes, i)) {
    i += c->length;
    return c->code_point;
  }
  return 0x110000u + static_cast<unsigned char>(bytes[i++]);
}

// Characters the debug form writes as \u{...}: controls, combining marks and invisible
// format characters, so that what the line shows is what the text holds.
bool needs_unicode_escape(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0xAD) return true;
  if (cp >= 0x300 && cp <= 0x36F) return true;
  if (cp >= 0x200B && cp <= 0x200F) return true;
  if (cp >= 0x2028 && cp <= 0x202E) return true;
  if (cp >= 0x2060 && cp <= 0x2064) return true;
  if (cp >= 0xFE00 && cp <= 0xFE0F) return true;
  if (cp == 0xFEFF) return true;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;
  if (cp >= 0xE0000 && cp <= 0xE0FFF) return true;
  return false;
}

void append_hex_escape(std::string& out, std::uint32_t cp) {
  static constexpr char hex[] = "0123456789abcdef";
  char buffer[8];
  int n = 0;
  do {
    buffer[n++] = hex[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out.push_back(buffer[--n]);
  out.push_back('}');
}

}  // namespace

std::string debug_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const std::uint32_t cp = next_code_point(text, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (cp > 0x10FFFF) {
      // Not UTF-8: the byte itself, as a replacement character would hide it.
      append_hex_escape(out, cp - 0x110000u);
    } else if (needs_unicode_escape(cp)) {
      append_hex_escape(out, cp);
    } else {
      // A printable character is copied as its own bytes, from start up to i.
      out.append(text.substr(start, i - start));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace json
