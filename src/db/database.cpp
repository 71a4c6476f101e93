#include "db/database.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "db/embedded_migrations.hpp"
#include "logging/logging.hpp"
#include "sql/errors.hpp"

namespace db {

namespace {

constexpr std::string_view kTarget = "korvane::db";

// Everything before the last separator; both '/' and '\' separate.
std::string_view directory_part(std::string_view path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? std::string_view() : path.substr(0, pos);
}

void create_directory(std::string_view path) {
  const std::string_view dir = directory_part(path);
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(std::string(dir)), ec);
  // create_directories reports an existing directory as success; anything else in the way
  // (a file of that name) is an error.
  if (!ec && !std::filesystem::is_directory(std::filesystem::path(std::string(dir)), ec)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) {
    throw sql::io_error(fmt::format("Impossible de créer le répertoire {}: {}", dir, ec.message()));
  }
}

}  // namespace

sql::ConnectOptions connect_options(std::string_view database_path) {
  auto options = sql::ConnectOptions::parse(fmt::format("sqlite:{}", database_path));
  options.create_if_missing = true;
  options.busy_timeout = std::chrono::seconds(5);
  // In this order, once per connection, before it is handed out.
  options.pragma("journal_mode", "WAL");
  // SQLite reuses the WAL file rather than shrink it, so a burst of writes (a flood of warnings
  // for table `logs`) would leave it at its largest for good. Past 64 MiB it is cut back to
  // that by the first commit after a checkpoint has copied it all: sixteen times what the
  // checkpoints let it reach in steady work (1000 pages of 4 KiB), so it is never cut and
  // grown again in turn.
  options.pragma("journal_size_limit", "67108864");
  options.pragma("foreign_keys", "ON");
  options.pragma("synchronous", "NORMAL");
  options.pragma("cache_size", "-65536");
  options.pragma("temp_store", "MEMORY");
  return options;
}

std::vector<sql::Migration> migrations() {
  std::vector<sql::Migration> list;
  for (const auto& m : embedded_migrations()) {
    list.emplace_back(m.version, std::string(m.description), std::string(m.sql));
  }
  return list;
}

std::shared_ptr<sql::Pool> init_database(const config::DatabaseConfig& config) {
  return init_database(config.path);
}

std::shared_ptr<sql::Pool> init_database(std::string_view database_path) {
  KV_INFO_SPAN(kTarget, "init_database",
               {{"database_path", database_path}, {"path", database_path}});

  create_directory(database_path);
  const sql::ConnectOptions options = connect_options(database_path);

  sql::PoolOptions pool_options;
  pool_options.max_connections = 10;
  pool_options.min_connections = 1;
  pool_options.acquire_timeout = std::chrono::seconds(30);
  pool_options.idle_timeout = std::chrono::seconds(600);
  pool_options.max_lifetime = std::chrono::seconds(1800);
  pool_options.test_before_acquire = true;
  pool_options.reserve_writer = !options.in_memory;
  // SQLite's own threshold; the copy into the database runs beside the writers, so that the
  // writer whose commit crosses it answers as fast as any other.
  pool_options.checkpoint_pages = 1000;
  if (options.in_memory) {
    // An in-memory database lives exactly as long as its connection, and every connection
    // would get its own: one connection, never closed, serves the whole pool.
    pool_options.max_connections = 1;
    pool_options.idle_timeout = std::chrono::milliseconds(0);
    pool_options.max_lifetime = std::chrono::milliseconds(0);
  }

  auto pool = sql::Pool::open([options] { return options.open(); }, pool_options);
  KV_INFO(kTarget, fmt::format("Connexion à la base de données établie : {}", database_path));

  KV_INFO(kTarget, "Vérification et application des migrations...");
  try {
    const auto list = migrations();
    std::optional<sql::Pool::Handle> handle;
    try {
      handle.emplace(pool->acquire());
    } catch (const sql::Error& e) {
      throw sql::Error(fmt::format("while executing migrations: {}", e.what()), e.extended_code());
    }
    sql::run_migrations(handle->connection(), list);
  } catch (...) {
    pool->close();
    throw;
  }
  KV_INFO(kTarget, "Migrations appliquées avec succès");
  return pool;
}

}  // namespace db
