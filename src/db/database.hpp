#pragma once

// The one way into the database: opens the pool on the configured file and brings the schema
// up to date before anything else uses it.

#include <memory>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "sql/migrate.hpp"
#include "sql/options.hpp"
#include "sql/pool.hpp"

namespace db {

// Creates the directory of the file when missing, opens the pool (1 to 10 connections, each
// in WAL mode with foreign keys on and a 5 s busy timeout) and applies the embedded
// migrations. Throws sql::Error whose what() is the text logged after
// "Impossible d'initialiser la base de données : ".
std::shared_ptr<sql::Pool> init_database(const config::DatabaseConfig& config);
std::shared_ptr<sql::Pool> init_database(std::string_view database_path);

// The connection settings for an address "sqlite:{path}" (exposed for tests and tools).
sql::ConnectOptions connect_options(std::string_view database_path);

// The embedded migrations, ready to run.
std::vector<sql::Migration> migrations();

}  // namespace db
