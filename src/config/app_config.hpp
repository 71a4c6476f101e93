#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config {

struct ServerConfig {
  std::string host = "0.0.0.0";
  std::uint16_t port = 8080;
};

struct DatabaseConfig {
  std::string path = "data/tournoi.db";
};

struct LoggingConfig {
  std::string level = "info";
  std::string file_path = "logs/tournoi.log";
  bool log_to_database = true;
};

// Read and range-checked at start-up only; tournament creation uses its own values.
struct TournamentConfig {
  std::string default_sport = "volleyball";
  std::uint8_t default_players_per_team = 4;
  std::uint8_t min_teams = 4;
};

// The settings of the process, loaded once and shared read-only afterwards.
struct AppConfig {
  ServerConfig server;
  DatabaseConfig database;
  LoggingConfig logging;
  TournamentConfig tournament;
};

// A configuration that cannot be loaded. what() is the text printed after
// "FATAL: Impossible de charger la configuration : ".
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Environment variables as (name, value) pairs, in the order the process sees them.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Built-in defaults, then the optional config.<ext> file of `dir`, then `env`.
// Throws config::Error.
AppConfig load(const std::filesystem::path& dir, const Environment& env);

// Same, with the file already read: `name` is the file's name (config.toml, config.json,
// config.yaml, config.yml, config.ini or config.json5), which chooses its reader, and `text`
// its content. Lets the readers be driven without a directory. Throws config::Error.
AppConfig load_text(std::string_view name, std::string_view text, const Environment& env);

// Same, from the working directory and the process environment.
AppConfig load();

// The process environment as pairs (variables without '=' are skipped).
Environment process_environment();

}  // namespace config
