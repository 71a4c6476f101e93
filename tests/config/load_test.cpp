/*
 * Checks config::load, which builds an AppConfig from built-in defaults, at most one configuration
 * file from a directory, and TOURNOI__ environment variables. The three are merged key by key,
 * with the environment over the file over the defaults. Each test writes its files into a fresh
 * temporary directory and passes an explicit Environment instead of the process's own. It then
 * compares every field rendered as text, or the exact error message. Parameterised suites cover
 * variable naming and value conversion, each file format, which file is chosen, and the wording of
 * range, type and syntax errors. load_text is checked to accept and refuse exactly what load does
 * for the same file content.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Every field of a loaded configuration, by key, as text.
std::map<std::string, std::string> fields(const config::AppConfig& c) {
  // Every field is rendered as text so a whole configuration compares as one map. Numbers go
  // through std::to_string, so an 8-bit count prints as digits rather than as a character, and the
  // boolean prints as "true" or "false".
  return {
      {"server.host", c.server.host},
      {"server.port", std::to_string(c.server.port)},
      {"database.path", c.database.path},
      {"logging.level", c.logging.level},
      {"logging.file_path", c.logging.file_path},
      {"logging.log_to_database", c.logging.log_to_database ? "true" : "false"},
      {"tournament.default_sport", c.tournament.default_sport},
      {"tournament.default_players_per_team",
       std::to_string(c.tournament.default_players_per_team)},
      {"tournament.min_teams", std::to_string(c.tournament.min_teams)},
  };
}

// Binary mode writes the text unchanged, without newline translation, so non-UTF-8 bytes and exact
// line endings reach the reader as the case gives them.
void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Every call writes into its own TempDir, so no file from another case can be found. Only the
// Environment argument is consulted, so the process's real variables play no part. Files are
// written in list order, but which one is read depends only on load's order of formats.
config::AppConfig load_with(const Files& files, const config::Environment& env) {
  test_support::TempDir dir;
  for (const auto& [name, text] : files) write(dir / name, text);
  return config::load(dir.path(), env);
}

// This returns the message of the config::Error that loading throws, or "<no error>" when loading
// succeeds. Any other exception type is not caught and fails the test.
std::string error_of(const Files& files, const config::Environment& env) {
  try {
    // The loaded configuration is discarded, since only a failure matters here.
    load_with(files, env);
  } catch (const config::Error& error) {
    return error.what();
  }
  return "<no error>";
}

// This is the rendering of a configuration with no file and no TOURNOI__ variable; the other tests
// compare against it or change one key.
const std::map<std::string, std::string> kDefaults = {
    {"server.host", "0.0.0.0"},
    {"server.port", "8080"},
    {"database.path", "data/tournoi.db"},
    {"logging.level", "info"},
    {"logging.file_path", "logs/tournoi.log"},
    {"logging.log_to_database", "true"},
    {"tournament.default_sport", "volleyball"},
    {"tournament.default_players_per_team", "4"},
    {"tournament.min_teams", "4"},
};

// PATH and HOME lack the prefix, so they are ignored and every field keeps its default.
TEST(ConfigLoad, NoFileAndNoVariableGivesTheDefaults) {
  EXPECT_EQ(fields(load_with({}, {{"PATH", "/usr/bin"}, {"HOME", "/root"}})), kDefaults);
}

// Each of the nine fields is reachable as TOURNOI, section and key joined by double underscores.
// Here every name is in upper case and every value differs from its default.
TEST(ConfigLoad, EveryKeyCanBeSetFromTheEnvironment) {
  auto loaded = fields(load_with({}, {
                                         {"TOURNOI__SERVER__HOST", "127.0.0.1"},
                                         {"TOURNOI__SERVER__PORT", "9000"},
                                         {"TOURNOI__DATABASE__PATH", "/tmp/t.db"},
                                         {"TOURNOI__LOGGING__LEVEL", "debug"},
                                         {"TOURNOI__LOGGING__FILE_PATH", "x/y.log"},
                                         {"TOURNOI__LOGGING__LOG_TO_DATABASE", "false"},
                                         {"TOURNOI__TOURNAMENT__DEFAULT_SPORT", "basket"},
                                         {"TOURNOI__TOURNAMENT__DEFAULT_PLAYERS_PER_TEAM", "5"},
                                         {"TOURNOI__TOURNAMENT__MIN_TEAMS", "6"},
                                     }));
  EXPECT_EQ(loaded, (std::map<std::string, std::string>{
                        {"server.host", "127.0.0.1"},
                        {"server.port", "9000"},
                        {"database.path", "/tmp/t.db"},
                        {"logging.level", "debug"},
                        {"logging.file_path", "x/y.log"},
                        {"logging.log_to_database", "false"},
                        {"tournament.default_sport", "basket"},
                        {"tournament.default_players_per_team", "5"},
                        {"tournament.min_teams", "6"},
                    }));
}

// A case holds a label printed on failure, the files to write, the environment, and the key of
// fields() whose text is checked.
struct ValueCase {
  const char* what;
  Files files;
  config::Environment env;
  std::string key;
  std::string expected;
};

class ConfigValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ConfigValues, LoadsTheExpectedValue) {
  const auto& c = GetParam();
  // at() throws if the key is not one of the nine names fields() produces, so a mistyped key fails
  // the case instead of comparing an empty text.
  EXPECT_EQ(fields(load_with(c.files, c.env)).at(c.key), c.expected) << c.what;
}

// config.toml is the first format looked for and the one most cases use.
const char* kToml = "config.toml";

// Variable names match the prefix and keys in any letter case, but only "TOURNOI" followed by "__"
// exactly. Single underscores stay part of a key, and unknown keys and sections are ignored.
// Number fields accept a sign, leading zeros, exponent forms and fractions rounded half away from
// zero (8080.5 gives 8081). They also take true, on and yes as 1 and false, off and no as 0, while
// negative fractions and NaN give 0. Booleans accept those words and any number, with only zero
// false. Text fields keep exactly what was written. The later of two spellings wins, and names or
// values that are not UTF-8 are dropped.
INSTANTIATE_TEST_SUITE_P(
    Environment, ConfigValues,
    ::testing::Values(
        // Names: any letter case, exact prefix and separator, single underscores kept.
        ValueCase{
            "lower-case name", {}, {{"tournoi__server__port", "9001"}}, "server.port", "9001"},
        ValueCase{
            "mixed-case name", {}, {{"Tournoi__Server__Port", "9002"}}, "server.port", "9002"},
        ValueCase{"one underscore after the prefix",
                  {},
                  {{"TOURNOI_SERVER__PORT", "9000"}},
                  "server.port",
                  "8080"},
        ValueCase{"no prefix", {}, {{"SERVER__PORT", "9000"}}, "server.port", "8080"},
        ValueCase{"longer prefix", {}, {{"TOURNOIX__SERVER__PORT", "9000"}}, "server.port", "8080"},
        ValueCase{
            "unknown key ignored", {}, {{"TOURNOI__SERVER__TIMEOUT", "5"}}, "server.port", "8080"},
        ValueCase{
            "unknown section ignored", {}, {{"TOURNOI__OTHER__PORT", "5"}}, "server.port", "8080"},
        ValueCase{"log_to_database keeps its underscores",
                  {},
                  {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "false"}},
                  "logging.log_to_database",
                  "false"},
        // Ports: range, rounding of fractions, text forms.
        ValueCase{"port 65535", {}, {{"TOURNOI__SERVER__PORT", "65535"}}, "server.port", "65535"},
        ValueCase{"port 0", {}, {{"TOURNOI__SERVER__PORT", "0"}}, "server.port", "0"},
        ValueCase{
            "port with plus sign", {}, {{"TOURNOI__SERVER__PORT", "+8000"}}, "server.port", "8000"},
        ValueCase{"port with leading zeros",
                  {},
                  {{"TOURNOI__SERVER__PORT", "0080"}},
                  "server.port",
                  "80"},
        ValueCase{
            "fraction rounds up", {}, {{"TOURNOI__SERVER__PORT", "8080.6"}}, "server.port", "8081"},
        ValueCase{"half rounds away from zero",
                  {},
                  {{"TOURNOI__SERVER__PORT", "8080.5"}},
                  "server.port",
                  "8081"},
        ValueCase{"fraction rounds down",
                  {},
                  {{"TOURNOI__SERVER__PORT", "8080.4"}},
                  "server.port",
                  "8080"},
        ValueCase{"exponent form", {}, {{"TOURNOI__SERVER__PORT", "8e3"}}, "server.port", "8000"},
        ValueCase{"negative fraction gives 0",
                  {},
                  {{"TOURNOI__SERVER__PORT", "-3.5"}},
                  "server.port",
                  "0"},
        ValueCase{"nan gives 0", {}, {{"TOURNOI__SERVER__PORT", "NaN"}}, "server.port", "0"},
        ValueCase{"true gives 1", {}, {{"TOURNOI__SERVER__PORT", "TRUE"}}, "server.port", "1"},
        ValueCase{"false gives 0", {}, {{"TOURNOI__SERVER__PORT", "false"}}, "server.port", "0"},
        ValueCase{"on gives 1", {}, {{"TOURNOI__SERVER__PORT", "On"}}, "server.port", "1"},
        ValueCase{"yes gives 1", {}, {{"TOURNOI__SERVER__PORT", "yes"}}, "server.port", "1"},
        ValueCase{"off gives 0", {}, {{"TOURNOI__SERVER__PORT", "OFF"}}, "server.port", "0"},
        ValueCase{"no gives 0", {}, {{"TOURNOI__SERVER__PORT", "No"}}, "server.port", "0"},
        ValueCase{"count 255",
                  {},
                  {{"TOURNOI__TOURNAMENT__MIN_TEAMS", "255"}},
                  "tournament.min_teams",
                  "255"},
        ValueCase{"count 0",
                  {},
                  {{"TOURNOI__TOURNAMENT__DEFAULT_PLAYERS_PER_TEAM", "0"}},
                  "tournament.default_players_per_team",
                  "0"},
        ValueCase{"count rounded",
                  {},
                  {{"TOURNOI__TOURNAMENT__MIN_TEAMS", "254.5"}},
                  "tournament.min_teams",
                  "255"},
        // Booleans.
        ValueCase{"False",
                  {},
                  {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "False"}},
                  "logging.log_to_database",
                  "false"},
        ValueCase{"no",
                  {},
                  {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "no"}},
                  "logging.log_to_database",
                  "false"},
        ValueCase{"off",
                  {},
                  {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "off"}},
                  "logging.log_to_database",
                  "false"},
        ValueCase{"0",
                  {},
                  {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "0"}},
                  "logging.log_to_database",
                  "false"},
        ValueCase{"0.0",
                  {},
                  {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "0.0"}},
                  "logging.log_to_database",
                  "false"},
        ValueCase{"YES",
                  {},
                  {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "YES"}},
                  "logging.log_to_database",
                  "true"},
        ValueCase{"on",
                  {},
                  {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "on"}},
                  "logging.log_to_database",
                  "true"},
        ValueCase{"2",
                  {},
                  {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "2"}},
                  "logging.log_to_database",
                  "true"},
        ValueCase{"-1",
                  {},
                  {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "-1"}},
                  "logging.log_to_database",
                  "true"},
        ValueCase{"0.5",
                  {},
                  {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "0.5"}},
                  "logging.log_to_database",
                  "true"},
        ValueCase{"true",
                  {},
                  {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "true"}},
                  "logging.log_to_database",
                  "true"},
        // Texts keep what was written, even when it reads as a number or a boolean.
        ValueCase{"path with leading zero",
                  {},
                  {{"TOURNOI__DATABASE__PATH", "0123"}},
                  "database.path",
                  "0123"},
        ValueCase{
            "host with leading zero", {}, {{"TOURNOI__SERVER__HOST", "010"}}, "server.host", "010"},
        ValueCase{"path in exponent form",
                  {},
                  {{"TOURNOI__DATABASE__PATH", "1e3"}},
                  "database.path",
                  "1e3"},
        ValueCase{"level TRUE", {}, {{"TOURNOI__LOGGING__LEVEL", "TRUE"}}, "logging.level", "TRUE"},
        ValueCase{"level keeps its case",
                  {},
                  {{"TOURNOI__LOGGING__LEVEL", "Korvane=Debug"}},
                  "logging.level",
                  "Korvane=Debug"},
        ValueCase{"empty host", {}, {{"TOURNOI__SERVER__HOST", ""}}, "server.host", ""},
        ValueCase{"sport nan",
                  {},
                  {{"TOURNOI__TOURNAMENT__DEFAULT_SPORT", "nan"}},
                  "tournament.default_sport",
                  "nan"},
        ValueCase{"path with spaces and accents",
                  {},
                  {{"TOURNOI__DATABASE__PATH", "  données/été.db "}},
                  "database.path",
                  "  données/été.db "},
        // Later variables with the same key in another letter case win.
        ValueCase{"last of two spellings wins",
                  {},
                  {{"TOURNOI__SERVER__PORT", "1"}, {"tournoi__server__port", "2"}},
                  "server.port",
                  "2"},
        // Names or values that are not UTF-8 are ignored rather than stopping the process.
        ValueCase{"value not UTF-8 ignored",
                  {},
                  {{"TOURNOI__SERVER__HOST", "\xff\xfe"}},
                  "server.host",
                  "0.0.0.0"},
        ValueCase{"name not UTF-8 ignored",
                  {},
                  {{"TOURNOI__SERVER__HOST\xc3", "h"}},
                  "server.host",
                  "0.0.0.0"}));

INSTANTIATE_TEST_SUITE_P(
    Files, ConfigValues,
    ::testing::Values(
        ValueCase{"toml", {{kToml, "[server]\nport = 9000\n"}}, {}, "server.port", "9000"},
        ValueCase{"toml keys in any case",
                  {{kToml, "[SERVER]\nPort = 9001\n"}},
                  {},
                  "server.port",
                  "9001"},
        ValueCase{"toml dotted keys", {{kToml, "server.port = 9002\n"}}, {}, "server.port", "9002"},
        ValueCase{
            "toml inline table", {{kToml, "server = { HOST = \"h\" }\n"}}, {}, "server.host", "h"},
        ValueCase{"toml section as list",
                  {{kToml, "server = [\"1.2.3.4\", 81]\n"}},
                  {},
                  "server.port",
                  "81"},
        ValueCase{"toml section as longer list",
                  {{kToml, "server = [\"1.2.3.4\", 81, true]\n"}},
                  {},
                  "server.host",
                  "1.2.3.4"},
        ValueCase{"toml unknown key ignored",
                  {{kToml, "[server]\nTimeout = 5\n"}},
                  {},
                  "server.port",
                  "8080"},
        ValueCase{"toml unknown root key ignored",
                  {{kToml, "other = [1, {a = 2}]\n"}},
                  {},
                  "server.port",
                  "8080"},
        ValueCase{"toml integer as text",
                  {{kToml, "[database]\npath = 42\n"}},
                  {},
                  "database.path",
                  "42"},
        ValueCase{"toml negative integer as text",
                  {{kToml, "[database]\npath = -42\n"}},
                  {},
                  "database.path",
                  "-42"},
        ValueCase{"toml boolean as text",
                  {{kToml, "[database]\npath = false\n"}},
                  {},
                  "database.path",
                  "false"},
        ValueCase{"toml fraction as text",
                  {{kToml, "[database]\npath = 1.5\n"}},
                  {},
                  "database.path",
                  "1.5"},
        ValueCase{"toml whole float as text",
                  {{kToml, "[database]\npath = 1e3\n"}},
                  {},
                  "database.path",
                  "1000"},
        ValueCase{"toml large float as text",
                  {{kToml, "[database]\npath = 1e20\n"}},
                  {},
                  "database.path",
                  "100000000000000000000"},
        ValueCase{"toml small float as text",
                  {{kToml, "[database]\npath = 0.000001\n"}},
                  {},
                  "database.path",
                  "0.000001"},
        ValueCase{
            "toml nan as text", {{kToml, "[database]\npath = nan\n"}}, {}, "database.path", "NaN"},
        ValueCase{"toml date as text",
                  {{kToml, "[database]\npath = 2024-05-06\n"}},
                  {},
                  "database.path",
                  "2024-05-06"},
        ValueCase{"toml port as text",
                  {{kToml, "[server]\nport = \"+9003\"\n"}},
                  {},
                  "server.port",
                  "9003"},
        ValueCase{"toml port from fraction",
                  {{kToml, "[server]\nport = 9003.5\n"}},
                  {},
                  "server.port",
                  "9004"},
        ValueCase{
            "toml port from boolean", {{kToml, "[server]\nport = true\n"}}, {}, "server.port", "1"},
        ValueCase{"toml negative infinity gives 0",
                  {{kToml, "[tournament]\nmin_teams = -inf\n"}},
                  {},
                  "tournament.min_teams",
                  "0"},
        ValueCase{"toml boolean from integer",
                  {{kToml, "[logging]\nlog_to_database = 0\n"}},
                  {},
                  "logging.log_to_database",
                  "false"},
        ValueCase{"toml boolean from text",
                  {{kToml, "[logging]\nlog_to_database = \"Off\"\n"}},
                  {},
                  "logging.log_to_database",
                  "false"},
        ValueCase{
            "json", {{"config.json", R"({"server": {"port": 9100}})"}}, {}, "server.port", "9100"},
        ValueCase{"json keys in any case",
                  {{"config.json", R"({"Logging": {"LEVEL": "warn"}})"}},
                  {},
                  "logging.level",
                  "warn"},
        ValueCase{"json large unsigned as text",
                  {{"config.json", R"({"database": {"path": 18446744073709551615}})"}},
                  {},
                  "database.path",
                  "18446744073709551615"},
        ValueCase{"json duplicate spellings merge",
                  {{"config.json", R"({"Server": {"host": "a"}, "server": {"port": 1}})"}},
                  {},
                  "server.host",
                  "a"},
        ValueCase{"json section as list",
                  {{"config.json", R"({"database": ["x.db"]})"}},
                  {},
                  "database.path",
                  "x.db"},
        ValueCase{"yaml", {{"config.yaml", "server:\n  port: 9200\n"}}, {}, "server.port", "9200"},
        ValueCase{"yml", {{"config.yml", "Server:\n  Host: yhost\n"}}, {}, "server.host", "yhost"},
        ValueCase{"yaml plain number as text",
                  {{"config.yaml", "database:\n  path: 0x1F\n"}},
                  {},
                  "database.path",
                  "31"},
        ValueCase{"yaml quoted number stays text",
                  {{"config.yaml", "database:\n  path: '0x1F'\n"}},
                  {},
                  "database.path",
                  "0x1F"},
        ValueCase{"yaml plain text",
                  {{"config.yaml", "database:\n  path: data/x.db\n"}},
                  {},
                  "database.path",
                  "data/x.db"},
        ValueCase{"yaml boolean",
                  {{"config.yaml", "logging:\n  log_to_database: False\n"}},
                  {},
                  "logging.log_to_database",
                  "false"},
        ValueCase{"yaml 1.1 word is text",
                  {{"config.yaml", "logging:\n  log_to_database: no\n"}},
                  {},
                  "logging.log_to_database",
                  "false"},
        ValueCase{"yaml empty document", {{"config.yaml", ""}}, {}, "server.port", "8080"},
        ValueCase{"yaml flow list section",
                  {{"config.yaml", "server: [h, 82]\n"}},
                  {},
                  "server.port",
                  "82"},
        ValueCase{"yaml escapes for U+0085 and U+00A0 give those characters in UTF-8",
                  {{"config.yaml", "database:\n  path: \"a\\_b\\Nc\"\n"}},
                  {},
                  "database.path",
                  "a\u00a0b\u0085c"},
        ValueCase{"ini", {{"config.ini", "[server]\nport = 9300\n"}}, {}, "server.port", "9300"},
        ValueCase{"ini keys in any case",
                  {{"config.ini", "[LOGGING]\nLog_To_Database = off\n"}},
                  {},
                  "logging.log_to_database",
                  "false"},
        ValueCase{"ini comments",
                  {{"config.ini", "; note\n# other\n[server]\nhost = h ; inline\n"}},
                  {},
                  "server.host",
                  "h"},
        ValueCase{
            "ini colon", {{"config.ini", "[database]\npath: p.db\n"}}, {}, "database.path", "p.db"},
        ValueCase{"ini continuation line",
                  {{"config.ini", "[database]\npath = a\n  b\n"}},
                  {},
                  "database.path",
                  "a\nb"},
        ValueCase{"ini line of 199 characters",
                  {{"config.ini", "[database]\npath = " + std::string(192, 'p') + "\n"}},
                  {},
                  "database.path",
                  std::string(192, 'p')},
        ValueCase{"ini text keeps leading zero",
                  {{"config.ini", "[database]\npath = 0123\n"}},
                  {},
                  "database.path",
                  "0123"},
        ValueCase{"json5",
                  {{"config.json5", "// c\n{server: {port: 0x2400,}, /* x */ 'database': {}}"}},
                  {},
                  "server.port",
                  "9216"},
        ValueCase{"json5 text",
                  {{"config.json5", "{Database: {Path: 'it\\'s.db'}}"}},
                  {},
                  "database.path",
                  "it's.db"},
        // Which file is read.
        ValueCase{"config without extension disables the file",
                  {{"config", "whatever"}, {kToml, "[server]\nport = 1\n"}},
                  {},
                  "server.port",
                  "8080"},
        ValueCase{"toml before json",
                  {{kToml, "[server]\nport = 1\n"}, {"config.json", R"({"server":{"port":2}})"}},
                  {},
                  "server.port",
                  "1"},
        ValueCase{
            "json before yaml",
            {{"config.json", R"({"server":{"port":2}})"}, {"config.yaml", "server: {port: 3}"}},
            {},
            "server.port",
            "2"},
        ValueCase{"yaml before yml",
                  {{"config.yaml", "server: {port: 3}"}, {"config.yml", "server: {port: 4}"}},
                  {},
                  "server.port",
                  "3"},
        ValueCase{"yml before ini",
                  {{"config.yml", "server: {port: 4}"}, {"config.ini", "[server]\nport=5"}},
                  {},
                  "server.port",
                  "4"},
        ValueCase{"ini before json5",
                  {{"config.ini", "[server]\nport=5"}, {"config.json5", "{server:{port:6}}"}},
                  {},
                  "server.port",
                  "5"},
        ValueCase{"json5 alone", {{"config.json5", "{server:{port:6}}"}}, {}, "server.port", "6"},
        ValueCase{"other names are not read",
                  {{"Config.toml", "[server]\nport = 1\n"}},
                  {},
                  "server.port",
                  "8080"},
        ValueCase{"file not UTF-8 is skipped",
                  {{kToml, "[server]\nport = 1\nhost = \"\xff\"\n"}},
                  {},
                  "server.port",
                  "8080"},
        ValueCase{"file not UTF-8 is skipped, no other format tried",
                  {{kToml, "\xff"}, {"config.json", R"({"server":{"port":2}})"}},
                  {},
                  "server.port",
                  "8080"},
        // Merge order: environment over file over defaults, key by key.
        ValueCase{"environment beats file",
                  {{kToml, "[server]\nport = 9000\n"}},
                  {{"TOURNOI__SERVER__PORT", "9100"}},
                  "server.port",
                  "9100"},
        ValueCase{"file key kept beside an environment key",
                  {{kToml, "[server]\nhost = \"f\"\n"}},
                  {{"TOURNOI__SERVER__PORT", "9100"}},
                  "server.host",
                  "f"},
        ValueCase{"environment table merges into a file list replaced section",
                  {{kToml, "server = [\"a\", 1]\n"}},
                  {{"TOURNOI__DATABASE__PATH", "d"}},
                  "server.host",
                  "a"}));

// The port comes from the environment, 9100 over the file's 9000. The host is set in neither place
// and keeps its default, so one key from the environment does not replace the whole server
// section.
TEST(ConfigLoad, FileAndEnvironmentMergeKeyByKey) {
  auto loaded = fields(
      load_with({{"config.toml", "[server]\nport = 9000\n"}}, {{"TOURNOI__SERVER__PORT", "9100"}}));
  EXPECT_EQ(loaded.at("server.port"), "9100");
  EXPECT_EQ(loaded.at("server.host"), "0.0.0.0");
}

TEST(ConfigLoad, ADirectoryByTheFileNameIsSkipped) {
  test_support::TempDir dir;
  // A directory by the file's name cannot be read as a file: the next format is not
  // taken for it either, since only regular files are candidates.
  std::filesystem::create_directory(dir / "config.toml");
  write(dir / "config.json", R"({"server":{"port":2}})");
  // Port 2 shows config.json was read once the directory named config.toml had been passed over.
  EXPECT_EQ(config::load(dir.path(), {}).server.port, 2);
}

// run_with_unreadable runs the lambda while the file cannot be read. It returns a message when
// that state could not be set up, and the test then skips rather than passing on a file that was
// still readable. Port 8080 shows an unreadable file counts as absent and raises no error.
TEST(ConfigLoad, UnreadableFileIsSkipped) {
  test_support::TempDir dir;
  write(dir / "config.toml", "[server]\nport = 3\n");
  std::uint16_t port = 0;
  const auto untried = test_support::run_with_unreadable(
      dir.path(), dir / "config.toml", [&] { port = config::load(dir.path(), {}).server.port; });
  if (untried) GTEST_SKIP() << *untried;
  EXPECT_EQ(port, 8080);
}

// Only a regular file named config turns file reading off. A directory of that name does not, and
// config.toml is still read.
TEST(ConfigLoad, DirectoryNamedConfigDoesNotDisableTheFile) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir / "config");
  write(dir / "config.toml", "[server]\nport = 7\n");
  EXPECT_EQ(config::load(dir.path(), {}).server.port, 7);
}

// load() with no arguments reads the current working directory. The previous directory is restored
// right after loading so later tests run where they started.
TEST(ConfigLoad, LoadWithoutArgumentsReadsTheWorkingDirectory) {
  test_support::TempDir dir;
  write(dir / "config.toml", "[server]\nport = 4242\n");
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto loaded = config::load();
  std::filesystem::current_path(previous);
  EXPECT_EQ(loaded.server.port, 4242);
}

// This is the error counterpart of ValueCase, holding the exact message load must fail with.
struct ErrorCase {
  const char* what;
  Files files;
  config::Environment env;
  std::string expected;
};

class ConfigErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ConfigErrors, FailsWithTheExactText) {
  const auto& c = GetParam();
  EXPECT_EQ(error_of(c.files, c.env), c.expected) << c.what;
}

// A value out of range is reported as the converted 64-bit number with no origin. Rounding and
// clamping happen first, so 65535.5 reports 65536 and inf reports 18446744073709551615. Negative
// integers are reported in signed form with their origin, either "the environment" or the file
// name. Texts that are not numbers are quoted with escapes, and boolean words are lower-cased. A
// section given as a scalar names the expected struct, and a list that is too short gives its
// length and the field count. Files that fail to parse give the reader's message, then the file
// name.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConfigErrors,
    ::testing::Values(
        // Ranges: the converted number, no origin.
        ErrorCase{"port 65536",
                  {},
                  {{"TOURNOI__SERVER__PORT", "65536"}},
                  "invalid type: 64-bit unsigned integer `65536`, expected an unsigned 16 bit "
                  "integer for key `server.port`"},
        ErrorCase{"port 70000 in a file",
                  {{kToml, "[server]\nport = 70000\n"}},
                  {},
                  "invalid type: 64-bit unsigned integer `70000`, expected an unsigned 16 bit "
                  "integer for key `server.port`"},
        ErrorCase{"port rounded beyond the range",
                  {},
                  {{"TOURNOI__SERVER__PORT", "65535.5"}},
                  "invalid type: 64-bit unsigned integer `65536`, expected an unsigned 16 bit "
                  "integer for key `server.port`"},
        ErrorCase{"port infinity clamps to the maximum",
                  {},
                  {{"TOURNOI__SERVER__PORT", "inf"}},
                  "invalid type: 64-bit unsigned integer `18446744073709551615`, expected an "
                  "unsigned 16 bit integer for key `server.port`"},
        ErrorCase{"min_teams 256",
                  {},
                  {{"TOURNOI__TOURNAMENT__MIN_TEAMS", "256"}},
                  "invalid type: 64-bit unsigned integer `256`, expected an unsigned 8 bit "
                  "integer for key `tournament.min_teams`"},
        ErrorCase{"players 300",
                  {{"config.json", R"({"tournament":{"default_players_per_team":300}})"}},
                  {},
                  "invalid type: 64-bit unsigned integer `300`, expected an unsigned 8 bit "
                  "integer for key `tournament.default_players_per_team`"},
        // Negative integers: signed form and origin.
        ErrorCase{"port -1",
                  {},
                  {{"TOURNOI__SERVER__PORT", "-1"}},
                  "invalid type: 64-bit integer `-1`, expected an unsigned 64 bit or less "
                  "integer for key `server.port` in the environment"},
        ErrorCase{"min_teams -3 in a file",
                  {{kToml, "[tournament]\nmin_teams = -3\n"}},
                  {},
                  "invalid type: 64-bit integer `-3`, expected an unsigned 64 bit or less "
                  "integer for key `tournament.min_teams` in config.toml"},
        // Texts that are no number.
        ErrorCase{"port abc",
                  {},
                  {{"TOURNOI__SERVER__PORT", "Abc"}},
                  "invalid type: string \"Abc\", expected an integer for key `server.port` in the "
                  "environment"},
        ErrorCase{"port with minus in text",
                  {{kToml, "[server]\nport = \"-5\"\n"}},
                  {},
                  "invalid type: string \"-5\", expected an integer for key `server.port` in "
                  "config.toml"},
        ErrorCase{"port text beyond 64 bits",
                  {{kToml, "[server]\nport = \"99999999999999999999\"\n"}},
                  {},
                  "invalid type: string \"99999999999999999999\", expected an integer for key "
                  "`server.port` in config.toml"},
        ErrorCase{"port empty",
                  {},
                  {{"TOURNOI__SERVER__PORT", ""}},
                  "invalid type: string \"\", expected an integer for key `server.port` in the "
                  "environment"},
        ErrorCase{"port text escaped",
                  {{"config.json", R"({"server":{"port":"a\"b\\c\n\u0001"}})"}},
                  {},
                  "invalid type: string \"a\\\"b\\\\c\\n\\u{1}\", expected an integer for key "
                  "`server.port` in config.json"},
        ErrorCase{"port null",
                  {{"config.json", R"({"server":{"port":null}})"}},
                  {},
                  "invalid type: unit value, expected an integer for key `server.port` in "
                  "config.json"},
        ErrorCase{"port table",
                  {{kToml, "[server.port]\na = 1\n"}},
                  {},
                  "invalid type: map, expected an integer for key `server.port` in config.toml"},
        ErrorCase{"port list",
                  {{kToml, "[server]\nport = [1]\n"}},
                  {},
                  "invalid type: sequence, expected an integer for key `server.port` in "
                  "config.toml"},
        // Booleans: the text in lower case.
        ErrorCase{"maybe",
                  {},
                  {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "Maybe"}},
                  "invalid type: string \"maybe\", expected a boolean for key "
                  "`logging.log_to_database` in the environment"},
        ErrorCase{"boolean text in a file",
                  {{kToml, "[logging]\nlog_to_database = \"Nope\"\n"}},
                  {},
                  "invalid type: string \"nope\", expected a boolean for key "
                  "`logging.log_to_database` in config.toml"},
        ErrorCase{"boolean from list",
                  {{"config.yaml", "logging:\n  log_to_database: [1]\n"}},
                  {},
                  "invalid type: sequence, expected a boolean for key `logging.log_to_database` "
                  "in config.yaml"},
        // Texts.
        ErrorCase{"host null",
                  {{"config.yml", "server:\n  host: ~\n"}},
                  {},
                  "invalid type: unit value, expected a string for key `server.host` in "
                  "config.yml"},
        ErrorCase{"path table",
                  {{"config.json5", "{database: {path: {a: 1}}}"}},
                  {},
                  "invalid type: map, expected a string for key `database.path` in config.json5"},
        ErrorCase{"level list",
                  {{kToml, "[logging]\nlevel = []\n"}},
                  {},
                  "invalid type: sequence, expected a string for key `logging.level` in "
                  "config.toml"},
        // Sections that are neither tables nor lists.
        ErrorCase{"server 5",
                  {},
                  {{"TOURNOI__SERVER", "5"}},
                  "invalid type: integer `5`, expected struct ServerConfig"},
        ErrorCase{"database x",
                  {},
                  {{"TOURNOI__DATABASE", "x"}},
                  "invalid type: string \"x\", expected struct DatabaseConfig"},
        ErrorCase{"logging true",
                  {},
                  {{"TOURNOI__LOGGING", "true"}},
                  "invalid type: boolean `true`, expected struct LoggingConfig"},
        ErrorCase{"tournament 1.5",
                  {},
                  {{"TOURNOI__TOURNAMENT", "1.5"}},
                  "invalid type: floating point `1.5`, expected struct TournamentConfig"},
        ErrorCase{"tournament 2.0",
                  {{kToml, "tournament = 2.0\n"}},
                  {},
                  "invalid type: floating point `2.0`, expected struct TournamentConfig"},
        ErrorCase{"server null",
                  {{"config.json", R"({"server":null})"}},
                  {},
                  "invalid type: unit value, expected struct ServerConfig"},
        // Sections given as lists too short.
        ErrorCase{"server list of 1",
                  {{kToml, "server = [\"h\"]\n"}},
                  {},
                  "invalid length 1, expected struct ServerConfig with 2 elements"},
        ErrorCase{"database empty list",
                  {{kToml, "database = []\n"}},
                  {},
                  "invalid length 0, expected struct DatabaseConfig with 1 element"},
        ErrorCase{"logging list of 2",
                  {{"config.json", R"({"logging":["a","b"]})"}},
                  {},
                  "invalid length 2, expected struct LoggingConfig with 3 elements"},
        ErrorCase{"tournament list of 1",
                  {{"config.yaml", "tournament: [x]"}},
                  {},
                  "invalid length 1, expected struct TournamentConfig with 3 elements"},
        ErrorCase{"list value converted with the field key",
                  {{kToml, "server = [\"h\", -2]\n"}},
                  {},
                  "invalid type: 64-bit integer `-2`, expected an unsigned 64 bit or less "
                  "integer for key `server.port` in config.toml"},
        // A table laid over a section that a scalar replaced lacks the other fields.
        ErrorCase{"missing field",
                  {{kToml, "server = 1\n"}},
                  {{"TOURNOI__SERVER__PORT", "1"}},
                  "missing field `host`"},
        // Files that do not parse: our own readers' messages, then the file name.
        ErrorCase{"json5 syntax",
                  {{"config.json5", "{server: }"}},
                  {},
                  "expected a value, found character '}' at line 1 column 10 in config.json5"},
        ErrorCase{"ini syntax",
                  {{"config.ini", "[server]\nport 5\n"}},
                  {},
                  "syntax error at line 2 in config.ini"},
        ErrorCase{"ini unterminated section",
                  {{"config.ini", "[server\nport=5\n"}},
                  {},
                  "syntax error at line 1 in config.ini"},
        ErrorCase{"ini line too long",
                  {{"config.ini", "[database]\npath = " + std::string(193, 'a')}},
                  {},
                  "line 2 is longer than 199 characters in config.ini"},
        ErrorCase{"json root not a table",
                  {{"config.json", "[1, 2]"}},
                  {},
                  "invalid type: sequence, expected a map in config.json"},
        ErrorCase{"yaml root not a table",
                  {{"config.yaml", "just text"}},
                  {},
                  "invalid type: string \"just text\", expected a map in config.yaml"},
        // yaml-cpp would read "\0_" inside a plain scalar as the escape of U+00A0.
        ErrorCase{"yaml NUL byte",
                  {{"config.yaml", std::string("server:\n  host: \xc3\xa9\0_y\n", 22)}},
                  {},
                  "control character U+0000 not allowed at line 2 column 10 in config.yaml"}));

// The readers of the libraries have their own texts; the file name always follows.
struct ParseCase {
  // The name is both the file written and the suffix the error must end with.
  const char* name;
  const char* text;
};

class ConfigParseErrors : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ConfigParseErrors, NameTheFileAfterTheReaderMessage) {
  const auto& c = GetParam();
  auto text = error_of({{c.name, c.text}}, {});
  auto suffix = std::string(" in ") + c.name;
  ASSERT_GT(text.size(), suffix.size()) << text;
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
  EXPECT_NE(text, "<no error>");
}

// Each text is malformed for its own format, including a single-quoted key in JSON and a leading
// zero in JSON5.
INSTANTIATE_TEST_SUITE_P(Formats, ConfigParseErrors,
                         ::testing::Values(ParseCase{"config.toml", "[server\nport = 1"},
                                           ParseCase{"config.toml", "a = \n"},
                                           ParseCase{"config.json", "{\"server\": {"},
                                           ParseCase{"config.json", "{'a': 1}"},
                                           ParseCase{"config.yaml", "server: [1, 2\n"},
                                           ParseCase{"config.yml", "a: b: c\n"},
                                           ParseCase{"config.ini", "[a\n"},
                                           ParseCase{"config.json5", "{a: 01}"}));

// load_text is the file step of load without the directory: same values, same refusals.
TEST(ConfigLoad, TextOfAFileLoadsAsTheFile) {
  // The list mixes texts that load with texts that fail, such as a YAML syntax error and a section
  // given as text. The last is a TOML file that is not UTF-8, which load skips, so both paths must
  // give "<no error>" for it.
  const Files cases = {
      {"config.toml", "[server]\nport = 9001\n"},
      {"config.json", "{\"logging\": {\"log_to_database\": \"off\"}}"},
      {"config.yml", "tournament: [foot, 5, 6]\n"},
      {"config.ini", "[database]\npath = x.db\n"},
      {"config.json5", "{server: {host: 'h'}}"},
      {"config.yaml", "server: [1, 2\n"},
      {"config.json", "{\"server\": \"x\"}"},
      {"config.toml", "\xff"},
  };
  // The environment is only applied to texts that load, to check that the merge with variables is
  // the same on both paths.
  const config::Environment env = {{"TOURNOI__SERVER__PORT", "9002"}};
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name + ": " + text);
    auto from_file = error_of({{name, text}}, {});
    std::string from_text = "<no error>";
    try {
      // An empty environment means any error comes from the file text alone, matching error_of's
      // call.
      config::load_text(name, text, {});
    } catch (const config::Error& error) {
      from_text = error.what();
    }
    EXPECT_EQ(from_text, from_file);
    // With the environment, the port must become 9002 on both paths, and every other field must
    // match what the file gave.
    if (from_file == "<no error>") {
      EXPECT_EQ(fields(config::load_text(name, text, env)), fields(load_with({{name, text}}, env)));
    }
  }
}

// The JSON library's own parse-error text comes first, with its position, and the file name is
// appended after it.
TEST(ConfigLoad, JsonSyntaxErrorNamesTheFile) {
  auto text = error_of({{"config.json", "{\"server\": }"}}, {});
  EXPECT_TRUE(text.starts_with("[json.exception.parse_error.101] parse error at line 1, column 12"))
      << text;
  EXPECT_TRUE(text.ends_with(" in config.json")) << text;
}

TEST(ConfigLoad, TomlSyntaxErrorNamesTheFileAndPlace) {
  auto text = error_of({{"config.toml", "[server]\nport = \n"}}, {});
  // Column 8 is just past "port = ", where the value is missing.
  EXPECT_TRUE(text.ends_with("at line 2 column 8 in config.toml")) << text;
}

// 100000 nested lists must end in an ordinary error at the 128-level limit rather than stop the
// process. The JSON message carries no position, while the JSON5 one has a line and column.
TEST(ConfigLoad, DeepNestingIsRefusedNotFatal) {
  std::string deep_json = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(error_of({{"config.json", deep_json}}, {}),
            "nesting deeper than 128 levels in config.json");
  std::string deep_json5 = "{a:" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_TRUE(error_of({{"config.json5", deep_json5}}, {})
                  .starts_with("nesting deeper than 128 levels at line 1 column"));
}

TEST(ConfigLoad, YamlAliasBombIsRefused) {
  // Level a is a list of ten scalars, and each level from b to j lists ten aliases to the one
  // before. j would therefore expand to 10^10 values, and loading must refuse with "too many
  // values" instead of building them.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  std::string previous = "a";
  for (char name = 'b'; name <= 'j'; ++name) {
    bomb += std::string(1, name) + ": &" + name + " [";
    // The first alias takes no comma, so each list reads [*p, *p, …].
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *" : "*") + previous;
    bomb += "]\n";
    previous = std::string(1, name);
  }
  EXPECT_EQ(error_of({{"config.yaml", bomb}}, {}), "too many values in config.yaml");
}

}  // namespace
