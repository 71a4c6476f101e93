// Fuzzes the loading of the configuration: the five file readers, the environment, the merge
// and the typed reading of the sections, through config::load_text.
//
// Input: the first byte picks the file name (config.toml ... config.json5); the rest is the
// file's text, up to a line "--env--" after which each "NAME=VALUE" line is a variable.
//
// Checked besides crashes and sanitizer reports:
// - the load gives a configuration or throws config::Error (the text printed after "FATAL:
//   Impossible de charger la configuration : "), never another exception;
// - every text of a loaded configuration is UTF-8;
// - a loaded configuration written back as each file format, and as the environment, loads
//   as the same configuration: each reader types what the others type.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "json/writer.hpp"
#include "property.hpp"
#include "text/utf8.hpp"

namespace {

constexpr std::string_view kNames[] = {"config.toml", "config.json", "config.yaml",
                                       "config.yml",  "config.ini",  "config.json5"};
constexpr std::string_view kEnvLine = "\n--env--\n";

using fuzz::check;
using fuzz::current_input;
using fuzz::fail;

bool same(const config::AppConfig& a, const config::AppConfig& b) {
  return a.server.host == b.server.host && a.server.port == b.server.port &&
         a.database.path == b.database.path && a.logging.level == b.logging.level &&
         a.logging.file_path == b.logging.file_path &&
         a.logging.log_to_database == b.logging.log_to_database &&
         a.tournament.default_sport == b.tournament.default_sport &&
         a.tournament.default_players_per_team == b.tournament.default_players_per_team &&
         a.tournament.min_teams == b.tournament.min_teams;
}

// The code point at `i` of UTF-8 text, advancing `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

// A TOML basic string: controls escaped, the rest as it is.
std::string toml_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\u{:04X}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A YAML double-quoted scalar in ASCII: everything else escaped.
std::string yaml_quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = next_code_point(s, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c < 0x100) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
    } else if (c < 0x10000) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    } else {
      out += fmt::format("\\U{:08X}", static_cast<unsigned>(c));
    }
  }
  return out + "\"";
}

// Whether an INI line "key = text" gives `text` back: no controls, no comment start, nothing
// that inih trims, and short enough for its line buffer.
bool ini_safe(std::string_view s) {
  if (s.size() > 150) return false;
  if (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t'))
    return false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ';' || c == '#') return false;
  }
  return true;
}

using Quote = std::string (*)(std::string_view);

std::string json_text(const config::AppConfig& c) {
  auto q = [](const std::string& s) { return json::quote(s); };
  return fmt::format(
      "{{\"server\":{{\"host\":{},\"port\":{}}},\"database\":{{\"path\":{}}},"
      "\"logging\":{{\"level\":{},\"file_path\":{},\"log_to_database\":{}}},"
      "\"tournament\":{{\"default_sport\":{},\"default_players_per_team\":{},\"min_teams\":{}}}}}",
      q(c.server.host), c.server.port, q(c.database.path), q(c.logging.level),
      q(c.logging.file_path), c.logging.log_to_database, q(c.tournament.default_sport),
      c.tournament.default_players_per_team, c.tournament.min_teams);
}

std::string toml_text(const config::AppConfig& c) {
  return fmt::format(
      "[server]\nhost = {}\nport = {}\n[database]\npath = {}\n"
      "[logging]\nlevel = {}\nfile_path = {}\nlog_to_database = {}\n"
      "[tournament]\ndefault_sport = {}\ndefault_players_per_team = {}\nmin_teams = {}\n",
      toml_quote(c.server.host), c.server.port, toml_quote(c.database.path),
      toml_quote(c.logging.level), toml_quote(c.logging.file_path), c.logging.log_to_database,
      toml_quote(c.tournament.default_sport), c.tournament.default_players_per_team,
      c.tournament.min_teams);
}

std::string yaml_text(const config::AppConfig& c) {
  return fmt::format(
      "server:\n  host: {}\n  port: {}\ndatabase:\n  path: {}\n"
      "logging:\n  level: {}\n  file_path: {}\n  log_to_database: {}\n"
      "tournament:\n  default_sport: {}\n  default_players_per_team: {}\n  min_teams: {}\n",
      yaml_quote(c.server.host), c.server.port, yaml_quote(c.database.path),
      yaml_quote(c.logging.level), yaml_quote(c.logging.file_path), c.logging.log_to_database,
      yaml_quote(c.tournament.default_sport), c.tournament.default_players_per_team,
      c.tournament.min_teams);
}

std::string ini_text(const config::AppConfig& c) {
  return fmt::format(
      "[server]\nhost = {}\nport = {}\n[database]\npath = {}\n"
      "[logging]\nlevel = {}\nfile_path = {}\nlog_to_database = {}\n"
      "[tournament]\ndefault_sport = {}\ndefault_players_per_team = {}\nmin_teams = {}\n",
      c.server.host, c.server.port, c.database.path, c.logging.level, c.logging.file_path,
      c.logging.log_to_database, c.tournament.default_sport, c.tournament.default_players_per_team,
      c.tournament.min_teams);
}

config::Environment environment_of(const config::AppConfig& c) {
  return {
      {"TOURNOI__SERVER__HOST", c.server.host},
      {"tournoi__server__port", std::to_string(c.server.port)},
      {"TOURNOI__DATABASE__PATH", c.database.path},
      {"TOURNOI__LOGGING__LEVEL", c.logging.level},
      {"TOURNOI__LOGGING__FILE_PATH", c.logging.file_path},
      {"Tournoi__Logging__Log_To_Database", c.logging.log_to_database ? "true" : "false"},
      {"TOURNOI__TOURNAMENT__DEFAULT_SPORT", c.tournament.default_sport},
      {"TOURNOI__TOURNAMENT__DEFAULT_PLAYERS_PER_TEAM",
       std::to_string(c.tournament.default_players_per_team)},
      {"TOURNOI__TOURNAMENT__MIN_TEAMS", std::to_string(c.tournament.min_teams)},
  };
}

// A configuration that must load: any refusal breaks the property named by `what`.
config::AppConfig must_load(std::string_view name, std::string_view text,
                            const config::Environment& env, std::string_view what) {
  try {
    return config::load_text(name, text, env);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%.*s refused:\n%.*s\n-> %s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(text.size()), text.data(), e.what());
    std::abort();
  }
}

void written_back(const config::AppConfig& c) {
  const std::string texts[] = {c.server.host, c.database.path, c.logging.level, c.logging.file_path,
                               c.tournament.default_sport};
  bool ini = true;
  bool environment = true;
  for (const auto& t : texts) {
    check(text::is_utf8(t), "a loaded text is not UTF-8");
    ini = ini && ini_safe(t);
    environment = environment && t.find('\0') == std::string::npos;
  }
  check(same(must_load("config.json", json_text(c), {}, "JSON"), c), "JSON form differs");
  check(same(must_load("config.json5", json_text(c), {}, "JSON5"), c), "JSON5 form differs");
  check(same(must_load("config.toml", toml_text(c), {}, "TOML"), c), "TOML form differs");
  check(same(must_load("config.yaml", yaml_text(c), {}, "YAML"), c), "YAML form differs");
  if (ini) check(same(must_load("config.ini", ini_text(c), {}, "INI"), c), "INI form differs");
  // The environment cannot carry a NUL byte.
  if (environment) {
    check(same(must_load("config.json", "{}", environment_of(c), "environment"), c),
          "environment form differs");
  }
}

config::Environment parse_environment(std::string_view text) {
  config::Environment env;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (auto eq = line.find('='); eq != std::string_view::npos) {
      env.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  current_input.assign(reinterpret_cast<const char*>(data), size);
  const auto name = kNames[data[0] % std::size(kNames)];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  config::Environment env;
  if (auto split = text.find(kEnvLine); split != std::string_view::npos) {
    env = parse_environment(text.substr(split + kEnvLine.size()));
    text = text.substr(0, split);
  }

  config::AppConfig loaded;
  try {
    loaded = config::load_text(name, text, env);
  } catch (const config::Error& e) {
    check(e.what()[0] != '\0', "empty error text");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "not a configuration error: %s\n", e.what());
    std::abort();
  } catch (...) {
    fail("not a configuration error: a non-standard exception");
  }
  written_back(loaded);
  return 0;
}
