#include "config/readers.hpp"

#include <ini.h>
#include <locale.h>
#include <stdlib.h>
#include <yaml-cpp/yaml.h>

#include <toml++/toml.h>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include <fmt/format.h>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace config::readers {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// strtod in the C locale, whatever locale the process runs under. Overflow gives an
// infinity and underflow zero, as a reader of decimal text should.
double c_locale_strtod(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// A decimal integer with an optional sign: a signed value when it fits, else an unsigned
// one, else a floating-point number.
Value::Kind decimal_integer(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t as_signed = 0;
  auto [end, ec] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), as_signed);
  if (ec == std::errc{} && end == signed_text.data() + signed_text.size()) return as_signed;
  if (!negative) {
    std::uint64_t as_unsigned = 0;
    auto [uend, uec] = std::from_chars(digits.data(), digits.data() + digits.size(), as_unsigned);
    if (uec == std::errc{} && uend == digits.data() + digits.size()) return as_unsigned;
  }
  return c_locale_strtod(signed_text);
}

// ---------------------------------------------------------------- TOML

Value from_toml(const toml::node& node, const std::string& origin) {
  if (auto* table = node.as_table()) {
    Value out{Value::Table{}, origin};
    for (auto&& [key, child] : *table) set_entry(out.table(), key.str(), from_toml(child, origin));
    return out;
  }
  if (auto* array = node.as_array()) {
    Value::List list;
    list.reserve(array->size());
    for (auto&& child : *array) list.push_back(from_toml(child, origin));
    return Value{std::move(list), origin};
  }
  if (auto* text = node.as_string()) return Value{text->get(), origin};
  if (auto* integer = node.as_integer()) return Value{integer->get(), origin};
  if (auto* number = node.as_floating_point()) return Value{number->get(), origin};
  if (auto* flag = node.as_boolean()) return Value{flag->get(), origin};
  // Dates and times have no field of their own: they are read as their TOML text.
  std::ostringstream text;
  node.visit([&](auto&& leaf) { text << leaf; });
  return Value{text.str(), origin};
}

// ---------------------------------------------------------------- JSON

Value from_json(const nlohmann::ordered_json& node, const std::string& origin, int depth) {
  if (depth > kMaxDepth) {
    throw ParseError(fmt::format("nesting deeper than {} levels", kMaxDepth));
  }
  switch (node.type()) {
    case nlohmann::ordered_json::value_t::object: {
      Value out{Value::Table{}, origin};
      for (auto& [key, child] : node.items()) {
        set_entry(out.table(), key, from_json(child, origin, depth + 1));
      }
      return out;
    }
    case nlohmann::ordered_json::value_t::array: {
      Value::List list;
      list.reserve(node.size());
      for (auto& child : node) list.push_back(from_json(child, origin, depth + 1));
      return Value{std::move(list), origin};
    }
    case nlohmann::ordered_json::value_t::string:
      return Value{node.get<std::string>(), origin};
    case nlohmann::ordered_json::value_t::boolean:
      return Value{node.get<bool>(), origin};
    case nlohmann::ordered_json::value_t::number_integer:
      return Value{node.get<std::int64_t>(), origin};
    case nlohmann::ordered_json::value_t::number_unsigned: {
      auto number = node.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Value{static_cast<std::int64_t>(number), origin};
      }
      return Value{number, origin};
    }
    case nlohmann::ordered_json::value_t::number_float:
      return Value{node.get<double>(), origin};
    default:
      return Value{Value::None{}, origin};
  }
}

// ---------------------------------------------------------------- YAML

// Typing of untagged plain scalars by the YAML 1.2 core schema.
Value::Kind yaml_plain_scalar(const std::string& text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return Value::None{};
  }
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;

  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (all_digits(body)) return decimal_integer(text);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o')) {
    int base = text[1] == 'x' ? 16 : 8;
    std::string_view digits = std::string_view(text).substr(2);
    std::uint64_t number = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
    if (end == digits.data() + digits.size()) {
      if (ec == std::errc{}) {
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return static_cast<std::int64_t>(number);
        }
        return number;
      }
      if (ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
    }
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // [0-9]+(.[0-9]*)? or .[0-9]+, then an optional exponent.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return text;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (!all_digits(body.substr(std::min(i, body.size())))) return text;
    i = body.size();
  }
  if (i != body.size()) return text;
  return c_locale_strtod(text);
}

// yaml-cpp writes the escapes \N and \_ as the single bytes 0x85 and 0xA0, not as U+0085 and
// U+00A0 in UTF-8. The document it read is UTF-8, so a byte that starts no character can only
// come from such an escape: it is written back as the character it stands for.
std::string yaml_text(const std::string& scalar) {
  if (text::is_utf8(scalar)) return scalar;
  std::string out;
  for (std::size_t i = 0; i < scalar.size();) {
    if (const auto decoded = text::decode_utf8(scalar, i)) {
      out.append(scalar, i, decoded->length);
      i += decoded->length;
    } else {
      text::append_utf8(out, static_cast<unsigned char>(scalar[i]));
      ++i;
    }
  }
  return out;
}

struct YamlBudget {
  // Aliases let a small file name a huge tree; a configuration never needs this many values.
  std::size_t remaining = 100000;
};

Value from_yaml(const YAML::Node& node, const std::string& origin, int depth, YamlBudget& budget) {
  if (depth > kMaxDepth) {
    throw ParseError(fmt::format("nesting deeper than {} levels", kMaxDepth));
  }
  if (budget.remaining == 0) throw ParseError("too many values");
  --budget.remaining;
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      Value out{Value::Table{}, origin};
      for (auto it = node.begin(); it != node.end(); ++it) {
        // Only scalar keys can name a field; others are ignored like any unknown key.
        if (!it->first.IsScalar()) continue;
        set_entry(out.table(), yaml_text(it->first.Scalar()),
                  from_yaml(it->second, origin, depth + 1, budget));
      }
      return out;
    }
    case YAML::NodeType::Sequence: {
      Value::List list;
      for (auto it = node.begin(); it != node.end(); ++it) {
        list.push_back(from_yaml(*it, origin, depth + 1, budget));
      }
      return Value{std::move(list), origin};
    }
    case YAML::NodeType::Scalar: {
      const std::string& tag = node.Tag();
      std::string scalar = yaml_text(node.Scalar());
      if (tag == "?") return Value{yaml_plain_scalar(scalar), origin};
      // Quoted scalars and explicit string tags are text; the schema's own tags are resolved.
      if (tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
          tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:null") {
        return Value{yaml_plain_scalar(scalar), origin};
      }
      return Value{std::move(scalar), origin};
    }
    default:
      return Value{Value::None{}, origin};
  }
}

// ---------------------------------------------------------------- INI

// inih reads a line into a fixed buffer of this size; a longer line would be cut in two and
// its end read as a line of its own, so such a file is refused instead.
constexpr int kIniMaxLine = INI_MAX_LINE;

struct IniState {
  std::string_view text;
  std::size_t pos = 0;
  int line_number = 0;
  bool current_line_indented = false;
  int too_long_line = 0;
  const std::string* origin = nullptr;
  Value::Table root;
  std::string last_section;
  std::string last_name;
  bool has_last = false;
};

char* ini_next_line(char* buffer, int size, void* stream) {
  auto& state = *static_cast<IniState*>(stream);
  if (state.pos >= state.text.size() || state.too_long_line != 0) return nullptr;
  std::size_t end = state.text.find('\n', state.pos);
  std::size_t next = end == std::string_view::npos ? state.text.size() : end + 1;
  std::string_view line = state.text.substr(
      state.pos, end == std::string_view::npos ? state.text.size() - state.pos : end - state.pos);
  state.pos = next;
  ++state.line_number;
  if (line.size() > static_cast<std::size_t>(size - 1)) {
    state.too_long_line = state.line_number;
    return nullptr;
  }
  // A NUL byte would end the line early for inih; the text after it is dropped with it.
  std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  std::memcpy(buffer, line.data(), line.size());
  buffer[line.size()] = '\0';
  state.current_line_indented = !line.empty() && (line.front() == ' ' || line.front() == '\t');
  return buffer;
}

int ini_entry(void* user, const char* section, const char* name, const char* value) {
  auto& state = *static_cast<IniState*>(user);
  std::string section_text = section;
  std::string name_text = name;
  auto& root = state.root;
  Value::Table* target = &root;
  if (!section_text.empty()) {
    set_entry(root, section_text, Value{Value::Table{}, *state.origin});
    auto& holder = root.find(text::to_lower(section_text))->second;
    if (!holder.is_table()) holder = Value{Value::Table{}, *state.origin};
    target = &holder.table();
  }
  // An indented line after an entry continues that entry's value on a new line.
  bool continuation = state.current_line_indented && state.has_last &&
                      state.last_section == section_text && state.last_name == name_text;
  auto key = text::to_lower(name_text);
  auto found = target->find(key);
  if (continuation && found != target->end() &&
      std::holds_alternative<std::string>(found->second.kind)) {
    std::get<std::string>(found->second.kind) += "\n";
    std::get<std::string>(found->second.kind) += value;
  } else if (found != target->end()) {
    found->second = Value{std::string(value), *state.origin};
  } else {
    target->emplace(std::move(key), Value{std::string(value), *state.origin});
  }
  state.last_section = std::move(section_text);
  state.last_name = std::move(name_text);
  state.has_last = true;
  return 1;
}

// ---------------------------------------------------------------- environment

// A float text: an optional sign, then inf, infinity or nan in any case, or digits
// with an optional point (at least one digit) and an optional exponent.
bool is_float_text(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  auto lower = text::to_lower(text);
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    return all_digits(text.substr(std::min(i, text.size())));
  }
  return i == text.size();
}

Value::Kind typed_environment_value(const std::string& text) {
  auto lower = text::to_lower(text);
  if (lower == "true") return true;
  if (lower == "false") return false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (all_digits(body)) {
    std::int64_t number = 0;
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), number);
    if (ec == std::errc{} && end == text.data() + text.size()) return number;
  }
  if (is_float_text(text)) {
    auto unsigned_text = std::string_view(text);
    bool negative = false;
    if (unsigned_text.front() == '+' || unsigned_text.front() == '-') {
      negative = unsigned_text.front() == '-';
      unsigned_text.remove_prefix(1);
    }
    auto word = text::to_lower(unsigned_text);
    double number = 0;
    if (word == "inf" || word == "infinity") {
      number = std::numeric_limits<double>::infinity();
    } else if (word == "nan") {
      number = std::numeric_limits<double>::quiet_NaN();
    } else {
      number = c_locale_strtod(std::string(unsigned_text));
    }
    return negative ? -number : number;
  }
  return text;
}

}  // namespace

Value read_toml(std::string_view text, const std::string& origin) {
  try {
    auto table = toml::parse(text, origin);
    return from_toml(table, origin);
  } catch (const toml::parse_error& error) {
    const auto& where = error.source().begin;
    throw ParseError(
        fmt::format("{} at line {} column {}", error.description(), where.line, where.column));
  }
}

Value read_json(std::string_view text, const std::string& origin) {
  nlohmann::ordered_json document;
  try {
    document = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception& error) {
    throw ParseError(error.what());
  }
  return from_json(document, origin, 0);
}

Value read_yaml(std::string_view text, const std::string& origin) {
  // YAML allows no NUL anywhere, and yaml-cpp would take one inside a plain scalar for the
  // start of an escape sequence.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    const auto line_start = text.rfind('\n', nul);
    const auto line =
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
    std::size_t column = 1;
    for (auto i = line_start == std::string_view::npos ? 0 : line_start + 1; i < nul; ++i) {
      // Characters, not bytes: continuation bytes do not start one.
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    }
    throw ParseError(
        fmt::format("control character U+0000 not allowed at line {} column {}", line + 1, column));
  }
  YAML::Node document;
  try {
    document = YAML::Load(std::string(text));
  } catch (const YAML::Exception& error) {
    throw ParseError(error.what());
  }
  // An empty document is an empty file, not an error.
  if (!document.IsDefined() || document.IsNull()) return Value{Value::Table{}, origin};
  YamlBudget budget;
  try {
    return from_yaml(document, origin, 0, budget);
  } catch (const YAML::Exception& error) {
    throw ParseError(error.what());
  }
}

Value read_ini(std::string_view text, const std::string& origin) {
  IniState state;
  state.text = text;
  state.origin = &origin;
  int result = ini_parse_stream(&ini_next_line, &state, &ini_entry, &state);
  if (state.too_long_line != 0) {
    throw ParseError(
        fmt::format("line {} is longer than {} characters", state.too_long_line, kIniMaxLine - 1));
  }
  if (result > 0) throw ParseError(fmt::format("syntax error at line {}", result));
  if (result < 0) throw ParseError("cannot read the text");
  return Value{std::move(state.root), origin};
}

Value read_environment(const Environment& env) {
  static constexpr std::string_view kPrefix = "tournoi__";
  Value root{Value::Table{}};
  const std::string origin = "the environment";
  for (const auto& [name, text] : env) {
    // Names or values that are not Unicode text cannot be meant for us.
    if (!text::is_utf8(name) || !text::is_utf8(text)) continue;
    auto lower = text::to_lower(name);
    if (!lower.starts_with(kPrefix)) continue;
    std::string_view rest = std::string_view(lower).substr(kPrefix.size());
    std::vector<std::string> path;
    while (true) {
      auto separator = rest.find("__");
      if (separator == std::string_view::npos) {
        path.emplace_back(rest);
        break;
      }
      path.emplace_back(rest.substr(0, separator));
      rest.remove_prefix(separator + 2);
    }
    Value leaf{typed_environment_value(text), origin};
    leaf.raw = text;
    for (auto it = path.rbegin(); it + 1 != path.rend(); ++it) {
      Value table{Value::Table{}, origin};
      table.table().emplace(*it, std::move(leaf));
      leaf = std::move(table);
    }
    set_entry(root.table(), path.front(), std::move(leaf));
  }
  return root;
}

}  // namespace config::readers
