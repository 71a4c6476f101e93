/*
 * Builds the process settings in layers. It starts from a value tree built out of a default
 * AppConfig, merges the first config.<ext> file found (or text handed in directly) and then the
 * environment, and converts the result into typed fields. File formats are chosen by exact file
 * name through kCandidates, and each reader must yield a table. The Section class then looks up
 * each section by name, accepting a table of named fields or a list in field order. The to_*
 * converters coerce loosely and throw config::Error with messages naming the key and, when known,
 * its origin.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "config/json5.hpp"
#include "config/readers.hpp"
#include "config/value.hpp"
#include "json/writer.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

// The POSIX list of "NAME=value" strings, ended by a null pointer.
extern char** environ;

namespace config {

namespace {

// ---------------------------------------------------------------- defaults

Value defaults() {
  const AppConfig d;
  Value::Table server;
  server["host"].kind = d.server.host;
  server["port"].kind = std::int64_t{d.server.port};
  Value::Table database;
  database["path"].kind = d.database.path;
  Value::Table logging;
  logging["level"].kind = d.logging.level;
  logging["file_path"].kind = d.logging.file_path;
  logging["log_to_database"].kind = d.logging.log_to_database;
  Value::Table tournament;
  tournament["default_sport"].kind = d.tournament.default_sport;
  tournament["default_players_per_team"].kind = std::int64_t{d.tournament.default_players_per_team};
  tournament["min_teams"].kind = std::int64_t{d.tournament.min_teams};
  Value root;
  root.kind = Value::Table{};
  root.table()["server"].kind = std::move(server);
  root.table()["database"].kind = std::move(database);
  root.table()["logging"].kind = std::move(logging);
  root.table()["tournament"].kind = std::move(tournament);
  return root;
}

// ---------------------------------------------------------------- the file

enum class Format { Toml, Json, Yaml, Ini, Json5 };

struct Candidate {
  const char* name;
  Format format;
};

// The order is the priority: when several files exist, config.toml wins over config.json, and so
// on down to config.json5.
constexpr Candidate kCandidates[] = {
    {"config.toml", Format::Toml}, {"config.json", Format::Json}, {"config.yaml", Format::Yaml},
    {"config.yml", Format::Yaml},  {"config.ini", Format::Ini},   {"config.json5", Format::Json5},
};

// Any filesystem error counts as "not a file".
bool is_file(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

// Returns nothing when the file cannot be opened or a read fails partway.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::string describe_section_value(const Value& value);

// The document's root must be a table: a JSON file holding [1, 2] fails with "invalid type:
// sequence, expected a map".
Value parse_file(Format format, std::string_view text, const std::string& origin) {
  Value root;
  switch (format) {
    case Format::Toml:
      root = readers::read_toml(text, origin);
      break;
    case Format::Json:
      root = readers::read_json(text, origin);
      break;
    case Format::Yaml:
      root = readers::read_yaml(text, origin);
      break;
    case Format::Ini:
      root = readers::read_ini(text, origin);
      break;
    case Format::Json5:
      root = json5::parse(text, origin);
      break;
  }
  if (!root.is_table()) {
    throw ParseError(fmt::format("invalid type: {}, expected a map", describe_section_value(root)));
  }
  return root;
}

// The values of a found file; none when its text is not UTF-8 (skipped without a word).
std::optional<Value> text_values(const Candidate& candidate, std::string_view text) {
  if (!text::is_utf8(text)) return std::nullopt;
  try {
    return parse_file(candidate.format, text, candidate.name);
  } catch (const ParseError& error) {
    throw Error(fmt::format("{} in {}", error.what(), candidate.name));
  }
}

// The optional file: none when a file named exactly "config" exists, else the first
// config.<ext> found. Absent or unreadable files are skipped without a word.
std::optional<Value> file_values(const std::filesystem::path& dir) {
  // A plain file named "config" disables the lookup entirely, leaving defaults and environment.
  if (is_file(dir / "config")) return std::nullopt;
  for (const auto& candidate : kCandidates) {
    auto path = dir / candidate.name;
    if (!is_file(path)) continue;
    auto text = read_whole(path);
    // An unreadable file ends the search here; the next candidate is not tried.
    if (!text) return std::nullopt;
    return text_values(candidate, *text);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- reading the sections

// A found value as a field's conversion error names it.
std::string describe_field_value(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Value::None>) {
          return "unit value";
        } else if constexpr (std::is_same_v<T, bool>) {
          return fmt::format("boolean `{}`", v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return fmt::format("64-bit integer `{}`", v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          return fmt::format("64-bit unsigned integer `{}`", v);
        } else if constexpr (std::is_same_v<T, double>) {
          return fmt::format("floating point `{}`", plain_decimal(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "string " + json::debug_string(v);
        } else if constexpr (std::is_same_v<T, Value::Table>) {
          return "map";
        } else {
          return "sequence";
        }
      },
      value.kind);
}

// Appends ".0" to a finite number whose text has no point, so 3 becomes "3.0". Infinity and NaN
// are left as printed.
std::string float_with_point(double number) {
  auto text = plain_decimal(number);
  if (std::isfinite(number) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

// A section that is neither a table nor a list, as the error names it.
std::string describe_section_value(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Value::None>) {
          return "unit value";
        } else if constexpr (std::is_same_v<T, bool>) {
          return fmt::format("boolean `{}`", v);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          return fmt::format("integer `{}`", v);
        } else if constexpr (std::is_same_v<T, double>) {
          return fmt::format("floating point `{}`", float_with_point(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "string " + json::debug_string(v);
        } else if constexpr (std::is_same_v<T, Value::Table>) {
          return "map";
        } else {
          return "sequence";
        }
      },
      value.kind);
}

// Produces e.g. "invalid type: boolean `true`, expected a string for key `server.host` in
// config.toml". The " in ..." part appears only when an origin is known.
[[noreturn]] void invalid_type(const std::string& found, std::string_view expected,
                               std::string_view key, const std::optional<std::string>& origin) {
  auto text = fmt::format("invalid type: {}, expected {} for key `{}`", found, expected, key);
  if (origin) text += fmt::format(" in {}", *origin);
  throw Error(text);
}

// Any scalar converts to text: true gives "true" and 8080 gives "8080". Null, tables and lists are
// rejected.
std::string to_text(const Value& value, std::string_view key) {
  // A text given in the environment stays as it was written, even when it looks like a number.
  if (value.raw) return *value.raw;
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return plain_decimal(v);
        } else {
          invalid_type(describe_field_value(value), "a string", key, value.origin);
        }
      },
      value.kind);
}

std::uint64_t to_count(const Value& value, std::string_view key) {
  constexpr std::string_view kExpected = "an integer";
  return std::visit(
      [&](const auto& v) -> std::uint64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          if (v < 0) {
            invalid_type(describe_field_value(value), "an unsigned 64 bit or less integer", key,
                         value.origin);
          }
          return static_cast<std::uint64_t>(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          return v;
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(v) || v <= 0) return 0;
          // 2^64 exactly: every double at or above it is beyond the range.
          if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
          return static_cast<std::uint64_t>(std::round(v));
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? 1 : 0;
        } else if constexpr (std::is_same_v<T, std::string>) {
          auto lower = text::to_lower(v);
          if (lower == "true" || lower == "on" || lower == "yes") return 1;
          if (lower == "false" || lower == "off" || lower == "no") return 0;
          std::string_view digits = v;
          if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
          std::uint64_t number = 0;
          auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
          if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
            invalid_type(describe_field_value(value), kExpected, key, value.origin);
          }
          return number;
        } else {
          invalid_type(describe_field_value(value), kExpected, key, value.origin);
        }
      },
      value.kind);
}

// The range check follows the conversion, so a port of 70000 fails with "invalid type: 64-bit
// unsigned integer `70000`, expected an unsigned 16 bit integer for key `server.port`".
template <typename Unsigned>
Unsigned to_bounded(const Value& value, std::string_view key, std::string_view expected) {
  auto number = to_count(value, key);
  if (number > std::numeric_limits<Unsigned>::max()) {
    // The range check looks at the converted number only, so it names no origin.
    invalid_type(fmt::format("64-bit unsigned integer `{}`", number), expected, key, std::nullopt);
  }
  return static_cast<Unsigned>(number);
}

// Any non-zero number is true. Strings are matched without regard to case, and the error quotes
// the lower-cased text.
bool to_flag(const Value& value, std::string_view key) {
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v;
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          return v != 0;
        } else if constexpr (std::is_same_v<T, double>) {
          return v != 0;
        } else if constexpr (std::is_same_v<T, std::string>) {
          auto lower = text::to_lower(v);
          if (lower == "1" || lower == "true" || lower == "on" || lower == "yes") return true;
          if (lower == "0" || lower == "false" || lower == "off" || lower == "no") return false;
          // This call throws, so the branch never falls through without a value.
          invalid_type("string " + json::debug_string(lower), "a boolean", key, value.origin);
        } else {
          invalid_type(describe_field_value(value), "a boolean", key, value.origin);
        }
      },
      value.kind);
}

// One section read as a table of named fields or as a list of its values in field order.
class Section {
 public:
  // values_ points into `root`, so the table passed in must outlive the Section. The list form is
  // read by position and extra elements are ignored: a one-element list for server fails with
  // "invalid length 1, expected struct ServerConfig with 2 elements".
  Section(const Value::Table& root, std::string_view name, std::string_view struct_name,
          std::vector<std::string_view> fields)
      : name_(name), fields_(std::move(fields)) {
    auto found = root.find(name);
    if (found == root.end()) throw Error(fmt::format("missing field `{}`", name));
    const Value& section = found->second;
    if (const auto* table = std::get_if<Value::Table>(&section.kind)) {
      for (auto field : fields_) {
        auto entry = table->find(field);
        if (entry == table->end()) throw Error(fmt::format("missing field `{}`", field));
        values_.push_back(&entry->second);
      }
    } else if (const auto* list = std::get_if<Value::List>(&section.kind)) {
      if (list->size() < fields_.size()) {
        throw Error(fmt::format("invalid length {}, expected struct {} with {} element{}",
                                list->size(), struct_name, fields_.size(),
                                fields_.size() == 1 ? "" : "s"));
      }
      for (std::size_t i = 0; i < fields_.size(); ++i) values_.push_back(&(*list)[i]);
    } else {
      throw Error(fmt::format("invalid type: {}, expected struct {}",
                              describe_section_value(section), struct_name));
    }
  }

  // Indexes follow the order of `fields`, and errors name the key as "section.field".
  std::string text(std::size_t index) const { return to_text(*values_[index], key(index)); }
  bool flag(std::size_t index) const { return to_flag(*values_[index], key(index)); }
  std::uint16_t u16(std::size_t index) const {
    return to_bounded<std::uint16_t>(*values_[index], key(index), "an unsigned 16 bit integer");
  }
  std::uint8_t u8(std::size_t index) const {
    return to_bounded<std::uint8_t>(*values_[index], key(index), "an unsigned 8 bit integer");
  }

 private:
  // The key as errors print it, e.g. "logging.log_to_database".
  std::string key(std::size_t index) const { return fmt::format("{}.{}", name_, fields_[index]); }

  std::string_view name_;
  std::vector<std::string_view> fields_;
  std::vector<const Value*> values_;
};

// Sections are read in the order server, database, logging, tournament, and within each in field
// order, so the first bad value found is the one reported.
AppConfig read_sections(const Value& root) {
  const auto& table = root.table();
  AppConfig out;
  {
    Section s(table, "server", "ServerConfig", {"host", "port"});
    out.server.host = s.text(0);
    out.server.port = s.u16(1);
  }
  {
    Section s(table, "database", "DatabaseConfig", {"path"});
    out.database.path = s.text(0);
  }
  {
    Section s(table, "logging", "LoggingConfig", {"level", "file_path", "log_to_database"});
    out.logging.level = s.text(0);
    out.logging.file_path = s.text(1);
    out.logging.log_to_database = s.flag(2);
  }
  {
    Section s(table, "tournament", "TournamentConfig",
              {"default_sport", "default_players_per_team", "min_teams"});
    out.tournament.default_sport = s.text(0);
    out.tournament.default_players_per_team = s.u8(1);
    out.tournament.min_teams = s.u8(2);
  }
  return out;
}

// Layers are merged in this order: defaults, then the file if any, then the environment. The typed
// conversion runs only once, on the final tree.
AppConfig merged(std::optional<Value> file, const Environment& env) {
  Value root = defaults();
  if (file) merge_into(root, std::move(*file));
  merge_into(root, readers::read_environment(env));
  return read_sections(root);
}

}  // namespace

AppConfig load(const std::filesystem::path& dir, const Environment& env) {
  return merged(file_values(dir), env);
}

// The name must equal a candidate name exactly; any other name throws std::invalid_argument, not
// config::Error.
AppConfig load_text(std::string_view name, std::string_view text, const Environment& env) {
  for (const auto& candidate : kCandidates) {
    if (candidate.name == name) return merged(text_values(candidate, text), env);
  }
  throw std::invalid_argument(fmt::format("not a configuration file name: {}", name));
}

// The file is looked for in the working directory.
AppConfig load() {
  return load(std::filesystem::path("."), process_environment());
}

// Splits at the first '=', so the value may itself contain '=': "A=b=c" gives ("A", "b=c").
Environment process_environment() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (eq == nullptr) continue;
    env.emplace_back(std::string(*entry, static_cast<std::size_t>(eq - *entry)),
                     std::string(eq + 1));
  }
  return env;
}

}  // namespace config
