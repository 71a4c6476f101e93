// Process entry: builds the runtime, then runs the start-up sequence on the main thread
// (configuration, logging, database, state and router, listener), serves until Ctrl+C or
// SIGTERM and stops cleanly. Every console line and exit status of start-up and stop is decided
// here.

#include <malloc.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "api/app_state.hpp"
#include "api/routeur.hpp"
#include "config/app_config.hpp"
#include "db/database.hpp"
#include "http/deadlines.hpp"
#include "http/open_files.hpp"
#include "http/runtime.hpp"
#include "http/server.hpp"
#include "logging/logging.hpp"
#include "services/logger/logger.hpp"
#include "ws/hub.hpp"

namespace {

constexpr std::string_view kTarget = "korvane";
constexpr std::size_t kEventSlots = 128;

// A start-up failure ends the process at once: nothing is released and no stop line is
// written. The file log is written out first so that the line explaining the failure is
// not lost with the queue.
[[noreturn]] void exit_now(int status) {
  services::logger::flush_for_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

std::string rule() {
  std::string line;
  for (int i = 0; i < 46; ++i) line += "\u2550";
  return line;
}

void banner(const config::AppConfig& cfg) {
  const std::string base = fmt::format("http://localhost:{}", cfg.server.port);
  KV_INFO(kTarget, rule());
  KV_INFO(kTarget, "🚀 Serveur démarré !");
  KV_INFO(kTarget, fmt::format("📡 Interface web    : {}", base));
  KV_INFO(kTarget, fmt::format("🔌 API REST         : {}/api", base));
  KV_INFO(kTarget, fmt::format("\u2764\uFE0F  Health check     : {}/api/health", base));
  if (cfg.server.host == "0.0.0.0") {
    KV_INFO(kTarget, "🌐 Accès réseau local disponible (mode multi-arbitres)");
  }
  KV_INFO(kTarget, "\u23F9  Appuyez sur Ctrl+C pour arrêter");
  KV_INFO(kTarget, rule());
}

int run(http::Runtime& runtime, const http::Deadlines& deadlines) {
  // Configuration: logging does not exist yet, so its failure goes to the error output.
  std::shared_ptr<const config::AppConfig> cfg;
  try {
    cfg = std::make_shared<const config::AppConfig>(config::load());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FATAL: Impossible de charger la configuration : %s\n", e.what());
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(1);
  }

  auto [guard, receiver] = services::logger::init_logging(cfg->logging);

  KV_INFO(kTarget, "🏐 Démarrage du Korvane");
  KV_INFO(kTarget, "Version : 0.6.0");
  KV_INFO(kTarget,
          fmt::format("Configuration chargée : serveur={}:{}, BD={}, log_level={}, log_fichier={}",
                      cfg->server.host, cfg->server.port, cfg->database.path, cfg->logging.level,
                      cfg->logging.file_path));

  std::shared_ptr<sql::Pool> pool;
  try {
    pool = db::init_database(cfg->database);
  } catch (const std::exception& e) {
    KV_ERROR(kTarget, fmt::format("Impossible d'initialiser la base de données : {}", e.what()));
    exit_now(1);
  }
  KV_INFO(kTarget, fmt::format("Base de données initialisée : {}", cfg->database.path));

  if (receiver) {
    services::logger::spawn_db_writer_task(std::move(*receiver), pool);
    KV_INFO(kTarget, "Logs ERROR/WARN persistés en base de données (table `logs`)");
  }

  auto hub = std::make_shared<ws::Hub>(kEventSlots);
  auto router = api::creer_routeur(api::AppState{std::move(pool), cfg, hub});
  hub.reset();

  std::string address = fmt::format("{}:{}", cfg->server.host, cfg->server.port);
  std::optional<std::string> server_error;
  {
    std::unique_ptr<http::Server> server;
    try {
      server = std::make_unique<http::Server>(runtime, std::move(router), "static",
                                              cfg->server.host, cfg->server.port, deadlines);
    } catch (const std::exception& e) {
      KV_ERROR(kTarget, fmt::format("Impossible d'écouter sur {} : {}", address, e.what()));
      exit_now(1);
    }
    banner(*cfg);
    server_error = server->serve();
    // Releasing the server releases the routes with their copies of the state.
  }

  int status = 0;
  if (server_error) {
    KV_ERROR(kTarget, fmt::format("Erreur du serveur : {}", *server_error));
    // A server that failed must not report success to whoever started it.
    status = 1;
  }
  KV_INFO(kTarget, "Serveur arrêté proprement. À bientôt ! 🏐");
  address.clear();
  guard.release();
  cfg.reset();
  return status;
}

}  // namespace

int main() {
  // A peer that hangs up must not kill the process through a write on its socket.
  std::signal(SIGPIPE, SIG_IGN);
  // Request bodies and their copies are up to 2 MiB and come in bursts from many threads.
  // glibc's sliding threshold would soon serve such blocks from its arenas, which keep the
  // memory after a burst; a fixed threshold maps each one apart and gives it back when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // That fixed threshold also fixes the trim threshold, at 128 KiB: a thread's arena would then
  // hand its free top back to the system after nearly every request and fault it in again on
  // the next. Keep a little more.
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  // Each client holds a descriptor until it leaves or its deadline drops it: with the common
  // soft limit of 1,024, a few hundred stalled clients would leave no room for anyone else.
  http::raise_open_file_limit();

  std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  if (const char* value = std::getenv(std::string(http::kWorkerThreadsVariable).c_str())) {
    auto n = http::parse_worker_threads(value);
    if (!n) {
      std::fprintf(stderr, "%s must be a positive whole number, value: \"%s\"\n",
                   std::string(http::kWorkerThreadsVariable).c_str(), value);
      return 101;
    }
    workers = *n;
  }

  http::Deadlines deadlines;
  if (const char* value = std::getenv(std::string(http::kDeadlineVariable).c_str())) {
    auto each = http::parse_deadline(value);
    if (!each) {
      // The rule as the parser applies it: digits only, so the bound is written without
      // separators, as a value would have to be.
      std::fprintf(stderr,
                   "%s must be a whole number of milliseconds from 1 to %lld, value: \"%s\"\n",
                   std::string(http::kDeadlineVariable).c_str(),
                   static_cast<long long>(http::kLongestDeadline.count()), value);
      return 101;
    }
    deadlines = http::Deadlines::all(*each);
  }

  std::unique_ptr<http::Runtime> runtime;
  try {
    runtime = std::make_unique<http::Runtime>(workers);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 101;
  }
  int status = run(*runtime, deadlines);
  // Ends every task still running (WebSocket clients, the log writer).
  runtime->shutdown();
  return status;
}
