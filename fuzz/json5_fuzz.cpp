// Fuzzes the JSON5 reader of the configuration (config::json5::parse).
//
// Checked besides crashes and sanitizer reports, for UTF-8 input (the loader gives it nothing
// else):
// - a refusal is a ParseError ending in " at line L column C" with a place inside the text;
// - an accepted document has UTF-8 texts and lower-case keys, and written back as JSON5 it
//   reads as the same tree;
// - JSON5 holds JSON: a document the JSON reader accepts reads as the same tree. Left out:
//   a key repeated in one object (that reader keeps only the last) and a NUL byte (that
//   reader takes it for the end of the text).
// Other bytes are only read, for memory safety.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/json5.hpp"
#include "config/readers.hpp"
#include "config/value.hpp"
#include "json/writer.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace {

using config::Value;

[[noreturn]] void fail(std::string_view what, std::string_view input) {
  std::fprintf(stderr, "property violated: %.*s\ninput: %s\n", static_cast<int>(what.size()),
               what.data(), json::debug_string(input).c_str());
  std::abort();
}

bool same(const Value& a, const Value& b) {
  if (a.kind.index() != b.kind.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const auto& y = std::get<T>(b.kind);
        if constexpr (std::is_same_v<T, Value::None>) {
          return true;
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
          return x == y && std::signbit(x) == std::signbit(y);
        } else if constexpr (std::is_same_v<T, Value::Table>) {
          if (x.size() != y.size()) return false;
          for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i->first != j->first || !same(i->second, j->second)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, Value::List>) {
          if (x.size() != y.size()) return false;
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (!same(x[i], y[i])) return false;
          }
          return true;
        } else {
          return x == y;
        }
      },
      a.kind);
}

void write(const Value& v, std::string& out) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Value::None>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(x)) {
            out += "NaN";
          } else if (std::isinf(x)) {
            out += x < 0 ? "-Infinity" : "Infinity";
          } else {
            char buffer[64];
            auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
            std::string number(buffer, end);
            // Without a point or an exponent it would read back as an integer.
            if (number.find_first_of(".e") == std::string::npos) number += ".0";
            out += number;
          }
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += json::quote(x);
        } else if constexpr (std::is_same_v<T, Value::Table>) {
          out += '{';
          bool first = true;
          for (const auto& [key, child] : x) {
            if (!first) out += ',';
            first = false;
            out += json::quote(key);
            out += ':';
            write(child, out);
          }
          out += '}';
        } else {
          out += '[';
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out += ',';
            write(x[i], out);
          }
          out += ']';
        }
      },
      v.kind);
}

bool texts_well_formed(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v.kind)) return text::is_utf8(*s);
  if (const auto* t = std::get_if<Value::Table>(&v.kind)) {
    for (const auto& [key, child] : *t) {
      if (!text::is_utf8(key) || key != text::to_lower(key)) return false;
      if (!texts_well_formed(child)) return false;
    }
  }
  if (const auto* l = std::get_if<Value::List>(&v.kind)) {
    for (const auto& child : *l) {
      if (!texts_well_formed(child)) return false;
    }
  }
  return true;
}

// "... at line L column C" with L and C from 1, L at most the number of lines of `text`.
bool positioned(std::string_view message, std::string_view text) {
  auto at = message.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  std::size_t line = 0;
  std::size_t column = 0;
  auto rest = message.substr(at + 9);
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), line);
  if (ec != std::errc{}) return false;
  rest.remove_prefix(static_cast<std::size_t>(p - rest.data()));
  if (!rest.starts_with(" column ")) return false;
  rest.remove_prefix(8);
  auto [q, ec2] = std::from_chars(rest.data(), rest.data() + rest.size(), column);
  if (ec2 != std::errc{} || q != rest.data() + rest.size()) return false;
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  return line >= 1 && column >= 1 && line <= lines;
}

// Whether some object of the JSON document names one key twice.
bool repeats_a_key(std::string_view text) {
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  using Event = nlohmann::ordered_json::parse_event_t;
  nlohmann::ordered_json::parser_callback_t callback = [&](int, Event event,
                                                           nlohmann::ordered_json& parsed) {
    if (event == Event::object_start) open.emplace_back();
    if (event == Event::object_end && !open.empty()) open.pop_back();
    if (event == Event::key && !open.empty() &&
        !open.back().insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  try {
    (void)nlohmann::ordered_json::parse(text, callback);
  } catch (const nlohmann::ordered_json::exception&) {
  }
  return repeated;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string origin = "config.json5";
  const bool utf8 = text::is_utf8(text);

  Value tree;
  bool accepted = false;
  try {
    tree = config::json5::parse(text, origin);
    accepted = true;
  } catch (const config::ParseError& e) {
    if (utf8 && !positioned(e.what(), text))
      fail(std::string("unplaced refusal: ") + e.what(), text);
  } catch (const std::exception& e) {
    fail(std::string("not a ParseError: ") + e.what(), text);
  }
  if (!utf8) return 0;

  if (accepted) {
    if (!texts_well_formed(tree)) fail("a text or key is not lower-case UTF-8", text);
    std::string again;
    write(tree, again);
    try {
      if (!same(config::json5::parse(again, origin), tree)) fail("written back differs", again);
    } catch (const config::ParseError& e) {
      fail(std::string("written back refused: ") + e.what(), again);
    }
  }

  Value as_json;
  try {
    as_json = config::readers::read_json(text, origin);
  } catch (const config::ParseError&) {
    return 0;
  }
  if (text.find('\0') != std::string_view::npos || repeats_a_key(text)) return 0;
  if (!accepted) fail("JSON refused as JSON5", text);
  if (!same(as_json, tree)) fail("JSON read differently as JSON5", text);
  return 0;
}
