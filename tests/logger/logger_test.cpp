/*
 * Checks how build_logging turns a logging config and setup options into the level filter, the
 * console and file writers, and the optional database channel, and how the writer task stores that
 * channel's entries in a SQLite logs table. PipelineSetup builds one pipeline per test with a
 * fixed clock, a temporary console and a temporary directory, and tears it down in a set order.
 * Log macros go through the globally installed filter. Events that pass and are warnings or errors
 * become LogEntry values on a bounded channel, which the receiver, the writer task or
 * store_entries drain. Because file and console output may land after the call returns, outputs
 * are polled with wait_for_value.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <span>
#include <sstream>

#include "db/database.hpp"
#include "logging/logging.hpp"
#include "logging/pipeline.hpp"
#include "services/logger/logger.hpp"
#include "sql/connection.hpp"
#include "sql/pool.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono;
using logging::Level;
using services::logger::LogEntry;
using test_support::read_file;
using test_support::read_stream;
using test_support::wait_for_value;
using test_support::wait_until;

// The microseconds are kept so the tests can see that file lines carry all six digits (.123456Z)
// while stored entries carry milliseconds only (.123Z).
logging::TimePoint fixed_time() {
  return sys_days{year{2025} / 3 / 22} + hours{12} + minutes{0} + seconds{0} + microseconds{123456};
}

// Sets up the pipeline as start-up does, inside a temporary directory, with a fixed clock and
// the console going to a temporary file.
struct PipelineSetup {
  test_support::TempDir dir;
  // Stands in for the terminal so the console output can be read back with read_stream.
  std::FILE* console = std::tmpfile();
  std::string errors;  // what set-up wrote on the error output
  // Its release is what lets the writers finish; the destructor and several tests call it.
  services::logger::LogGuard guard;
  // Stays empty when log_to_database is false, as NoChannelWithoutTheDatabaseLayer checks.
  std::optional<services::logger::LogReceiver> receiver;

  // A nullopt variable means unset, while an empty string means set and empty, which blocks
  // everything. An empty file_path falls back to logs/tournoi.log under the temporary directory.
  // read_environment is false, so the filter variable comes only from this argument.
  explicit PipelineSetup(std::string level, std::optional<std::string> variable = std::nullopt,
                         bool to_database = true, std::string file_path = "") {
    config::LoggingConfig config;
    config.level = std::move(level);
    config.file_path =
        file_path.empty() ? (dir.path() / "logs" / "tournoi.log").string() : std::move(file_path);
    config.log_to_database = to_database;
    services::logger::SetupOptions options;
    options.read_environment = false;
    options.filter_variable = variable;
    options.clock = [] { return fixed_time(); };
    options.console = console;
    options.connect_sqlite_log = false;
    // Capture must begin before build_logging, since warnings such as an invalid level are written
    // during set-up.
    testing::internal::CaptureStderr();
    auto [g, r] = services::logger::build_logging(config, options);
    errors = testing::internal::GetCapturedStderr();
    // Moved out of the structured binding, since guard and receiver must outlive the constructor.
    guard = std::move(g);
    receiver = std::move(r);
  }
  // The global logger is uninstalled before the guard is released, so no event reaches a writer
  // that is ending. The console is closed last, after its writer has stopped using it.
  ~PipelineSetup() {
    logging::uninstall();
    guard.release();
    std::fclose(console);
  }
  // The tests expect the configured extension to be replaced by the day of the fixed clock, so
  // tournoi.log is written as tournoi.2025-03-22.
  std::filesystem::path file() const { return dir.path() / "logs" / "tournoi.2025-03-22"; }
};

// One expected filter answer: whether an event at this level on this target passes.
struct Decision {
  Level level;
  std::string target;
  bool passes;
};

struct FilterCase {
  std::string level;
  std::optional<std::string> variable;
  // The exact text set-up is expected to write on the error output.
  std::string errors;
  std::vector<Decision> decisions;
};

TEST(LoggingSetup, DefaultFilterAndVariable) {
  const std::string verbose_error =
      "ignoring `korvane=verbose`: invalid level `verbose`: expected one of trace, debug, info, "
      "warn, error, off, or a digit from 0 to 5\n";
  // Invalid or empty levels are traced through these cases. With "verbose", the korvane directive
  // is dropped with a warning, so korvane errors are blocked, yet http::server and
  // http_layers::trace info still pass. "4" behaves as debug. An empty level lets korvane trace
  // pass while http debug is blocked. Under "info", sqlite and other targets fail even at error,
  // so only the listed prefixes pass.
  const std::vector<FilterCase> cases = {
      {"info",
       std::nullopt,
       "",
       {{Level::Info, "korvane", true},
        {Level::Info, "korvane::api::tournois", true},
        {Level::Debug, "korvane::db::repository::equipe", false},
        {Level::Info, "http::server", true},
        {Level::Info, "http_layers::trace", true},
        {Level::Debug, "http_layers::trace::on_request", false},
        {Level::Error, "sqlite", false},
        {Level::Error, "other", false}}},
      {"DEBUG",
       std::nullopt,
       "",
       {{Level::Debug, "korvane::db", true}, {Level::Trace, "korvane", false}}},
      {"Warn",
       std::nullopt,
       "",
       {{Level::Warn, "korvane::api", true}, {Level::Info, "korvane", false}}},
      {"4", std::nullopt, "", {{Level::Debug, "korvane", true}, {Level::Trace, "korvane", false}}},
      {"", std::nullopt, "", {{Level::Trace, "korvane::x", true}, {Level::Debug, "http", false}}},
      {"verbose",
       std::nullopt,
       verbose_error,
       {{Level::Error, "korvane", false},
        {Level::Info, "http::server", true},
        {Level::Info, "http_layers::trace", true}}},
      {"info,korvane::db=debug",
       std::nullopt,
       "",
       {{Level::Debug, "korvane::db::repository::equipe", true},
        {Level::Debug, "korvane::api", false},
        {Level::Info, "http", true}}},
      // The variable replaces the default entirely.
      {"error",
       "debug",
       "",
       {{Level::Debug, "korvane", true},
        {Level::Debug, "sqlite", true},
        {Level::Debug, "http_layers::trace::on_request", true},
        {Level::Trace, "korvane", false}}},
      // One bad directive: the whole variable is ignored, silently.
      {"error",
       "korvane=info,korvane::api=loud",
       "",
       {{Level::Info, "korvane", false},
        {Level::Error, "korvane", true},
        {Level::Info, "http", true}}},
      // Present and empty: nothing passes anywhere.
      {"info", "", "", {{Level::Error, "korvane", false}, {Level::Error, "http", false}}},
      // Not UTF-8: ignored.
      {"warn", "debug\xff", "", {{Level::Warn, "korvane", true}, {Level::Info, "korvane", false}}},
  };
  for (const auto& c : cases) {
    // A fresh pipeline per case, whose destructor uninstalls the filter before the next case
    // installs its own.
    PipelineSetup setup(c.level, c.variable);
    EXPECT_EQ(setup.errors, c.errors) << "level `" << c.level << "`";
    for (const auto& d : c.decisions) {
      // enabled asks the currently installed filter, so it reflects this case's set-up alone.
      EXPECT_EQ(logging::enabled(d.level, d.target), d.passes)
          << "level `" << c.level << "` variable `" << c.variable.value_or("<unset>") << "` target "
          << d.target << " at " << static_cast<int>(d.level);
    }
  }
}

TEST(LoggingSetup, ConsoleColouredFilePlain) {
  PipelineSetup setup("info");
  KV_INFO("korvane", "Version : 0.6.0");
  KV_DEBUG("korvane", "hidden");
  // Releasing the guard lets the file writer finish, but the read still polls because the line may
  // land after this returns.
  setup.guard.release();
  // Levels are right-aligned to five characters, giving two spaces before INFO here and one before
  // ERROR.
  const std::string line = "2025-03-22T12:00:00.123456Z  INFO korvane: Version : 0.6.0\n";
  EXPECT_EQ(wait_for_value([&] { return read_file(setup.file()); },
                           [&](const auto& f) { return f == line; }),
            line);
  const std::string console = wait_for_value([&] { return read_stream(setup.console); },
                                             [](const auto& c) { return c.ends_with("\n"); });
  // An ANSI escape start shows the console got colours while the file line above has none.
  EXPECT_NE(console.find("\x1b["), std::string::npos);
  EXPECT_NE(console.find("Version : 0.6.0"), std::string::npos);
  EXPECT_EQ(console.find("hidden"), std::string::npos);
}

TEST(LoggingSetup, FlushForExitWritesTheQueuedLines) {
  PipelineSetup setup("info");
  KV_ERROR("korvane", "Impossible d'initialiser la base de données : x");
  // Writes the queued lines without releasing the guard; the destructor still does the release
  // later.
  services::logger::flush_for_exit();
  const std::string line =
      "2025-03-22T12:00:00.123456Z ERROR korvane: Impossible d'initialiser la base de données : "
      "x\n";
  EXPECT_EQ(wait_for_value([&] { return read_file(setup.file()); },
                           [&](const auto& f) { return f == line; }),
            line);
}

// Relative file paths are resolved against the working directory.
TEST(LoggingSetup, FilePathsWithoutDirectory) {
  test_support::TempDir cwd;
  const auto previous = std::filesystem::current_path();
  // The working directory is switched so relative paths land in cwd, and it is restored after both
  // blocks.
  std::filesystem::current_path(cwd.path());
  {
    // A relative "journal.txt" is expected as journal.2025-03-22 in cwd.
    PipelineSetup setup("info", std::nullopt, false, "journal.txt");
    KV_INFO("korvane", "a");
  }
  {
    // An empty file_path takes the default logs/tournoi path, resolved against cwd. Level and
    // filter variable are left at their defaults.
    config::LoggingConfig config;
    config.file_path = "";
    services::logger::SetupOptions options;
    options.read_environment = false;
    options.clock = [] { return fixed_time(); };
    std::FILE* console = std::tmpfile();
    options.console = console;
    options.connect_sqlite_log = false;
    auto [guard, receiver] = services::logger::build_logging(config, options);
    KV_INFO("korvane", "b");
    // Same teardown order as ~PipelineSetup: uninstall, release, then close the console.
    logging::uninstall();
    guard.release();
    std::fclose(console);
  }
  std::filesystem::current_path(previous);
  for (const auto& [file, line] :
       {std::pair{cwd.path() / "journal.2025-03-22",
                  std::string("2025-03-22T12:00:00.123456Z  INFO korvane: a\n")},
        std::pair{cwd.path() / "logs" / "tournoi.2025-03-22",
                  std::string("2025-03-22T12:00:00.123456Z  INFO korvane: b\n")}}) {
    EXPECT_EQ(
        wait_for_value([&] { return read_file(file); }, [&](const auto& f) { return f == line; }),
        line);
  }
}

TEST(LoggingSetup, UncreatableDirectoryWarnsThenFails) {
  test_support::TempDir dir;
  std::ofstream(dir.path() / "plain_file") << "x";
  config::LoggingConfig config;
  // "plain_file" is a regular file, so no directory can be created beneath it, and set-up is
  // expected to warn on stderr and then throw SetupError.
  config.file_path = (dir.path() / "plain_file" / "logs" / "t.log").string();
  services::logger::SetupOptions options;
  options.read_environment = false;
  options.connect_sqlite_log = false;
  testing::internal::CaptureStderr();
  EXPECT_THROW(services::logger::build_logging(config, options), logging::SetupError);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(errors.starts_with("WARN: Impossible de créer le répertoire de logs " +
                                 (dir.path() / "plain_file" / "logs").string() + ": "))
      << errors;
}

TEST(LoggingSetup, NoChannelWithoutTheDatabaseLayer) {
  PipelineSetup setup("info", std::nullopt, false);
  EXPECT_FALSE(setup.receiver.has_value());
}

// ---------------------------------------------------------------------------------------------
// The database layer.

TEST(DbLogLayer, WarningsAndErrorsBecomeEntries) {
  // korvane=debug lets korvane debug and info through the filter, but only warnings and errors
  // become entries.
  PipelineSetup setup("info", "korvane=debug,http=info,sqlite=warn");
  ASSERT_TRUE(setup.receiver.has_value());
  KV_INFO("korvane", "not stored");
  KV_DEBUG("korvane::db", "not stored");
  // The extra field "autre" is not part of the stored message.
  KV_WARN("korvane::api::logs", "[frontend] [app] attention\nligne 2", {{"autre", 1}});
  // An empty message with an unrelated field stays empty.
  KV_ERROR("korvane", "", {{"only", "field"}});
  // A field named "message" replaces the event's text.
  KV_ERROR("korvane", "message", {{"message", "replaced"}});
  KV_WARN("http_layers::trace::on_failure", "response failed");
  // Plain emission on target sqlite is stored with module "log".
  logging::emit_plain(Level::Error, "sqlite", "(1) no such table: x");
  logging::emit_plain(Level::Info, "sqlite", "(27) not stored");
  std::vector<LogEntry> entries;
  while (auto e = setup.receiver->try_recv()) entries.push_back(*e);
  ASSERT_EQ(entries.size(), 5u);
  const auto expect = [](const LogEntry& e, std::string level, std::string module,
                         std::string message) {
    EXPECT_EQ(e.timestamp, "2025-03-22T12:00:00.123Z");
    EXPECT_EQ(e.level, level);
    EXPECT_EQ(e.module, module);
    EXPECT_EQ(e.message, message);
  };
  // The stored text is the text as received, not the escaped form of the lines.
  expect(entries[0], "WARN", "korvane::api::logs", "[frontend] [app] attention\nligne 2");
  expect(entries[1], "ERROR", "korvane", "");
  expect(entries[2], "ERROR", "korvane", "replaced");
  expect(entries[3], "WARN", "http_layers::trace::on_failure", "response failed");
  expect(entries[4], "ERROR", "log", "(1) no such table: x");
}

TEST(DbLogLayer, FilteredEventsNeverReachIt) {
  // An invalid level drops the korvane directive, so even korvane errors never reach the layer,
  // while the on_failure warning passes through the remaining directives.
  PipelineSetup setup("verbose");
  KV_ERROR("korvane", "system's own error under an invalid level");
  KV_WARN("http_layers::trace::on_failure", "kept");
  std::vector<LogEntry> entries;
  while (auto e = setup.receiver->try_recv()) entries.push_back(*e);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "kept");
}

// Entries taken out count until they are released, as the writer task does once it stored them.
TEST(DbLogLayer, AFullChannelDropsWithoutWaiting) {
  PipelineSetup setup("info");
  // Capacity is 1000, so n1000 is dropped.
  for (int i = 0; i < 1001; ++i) KV_WARN("korvane", fmt::format("n{}", i));
  std::vector<LogEntry> entries;
  while (auto e = setup.receiver->try_recv()) entries.push_back(*e);
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries.front().message, "n0");
  EXPECT_EQ(entries.back().message, "n999");
  // The 1000 entries taken out still count against capacity until released, so this one is dropped
  // too, and take_dropped reports 2.
  KV_WARN("korvane", "still full");
  EXPECT_FALSE(setup.receiver->try_recv().has_value());
  EXPECT_EQ(setup.receiver->take_dropped(), 2u);
  // Releasing frees the capacity, so the next warning is queued.
  setup.receiver->release(entries);
  KV_WARN("korvane", "room again");
  auto again = setup.receiver->try_recv();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->message, "room again");
}

// Only the "message" field changes the visitor's text. Numbers, booleans, doubles (which keep
// ".0"), strings (unquoted) and display values are each rendered as shown.
TEST(DbLogLayer, MessageVisitor) {
  services::logger::MessageVisitor v;
  v.visit("other", logging::Value("x"));
  EXPECT_EQ(v.message, "");
  v.visit("message", logging::Value(42));
  EXPECT_EQ(v.message, "42");
  v.visit("message", logging::Value(true));
  EXPECT_EQ(v.message, "true");
  v.visit("message", logging::Value(1.0));
  EXPECT_EQ(v.message, "1.0");
  v.visit("message", logging::Value("quoted \"as is\""));
  EXPECT_EQ(v.message, "quoted \"as is\"");
  v.visit("message", logging::display("Shown"));
  EXPECT_EQ(v.message, "Shown");
}

TEST(LogChannel, ClosesWhenTheLastSenderGoes) {
  auto [sender, receiver] = services::logger::make_log_channel(4);
  // A second sender, so the channel must stay open until both are gone.
  std::optional<services::logger::LogSender> copy(sender);
  EXPECT_TRUE(copy->try_send(LogEntry{"t", "WARN", "m", "1"}));
  test_support::Threads consumer("the channel's receiver");
  consumer.start([&receiver] {
    const auto deadline = steady_clock::now() + test_support::kWaitLimit;
    std::vector<std::string> got;
    while (auto e = receiver.recv_until(deadline)) got.push_back(e->message);
    EXPECT_TRUE(receiver.finished())
        << "awaited the channel's end once every sender was gone; after kWaitLimit it had "
        << got.size() << " entries and no end";
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));
  });
  EXPECT_TRUE(sender.try_send(LogEntry{"t", "WARN", "m", "2"}));
  // Destroying the copy and then the moved original leaves no sender, which ends the consumer's
  // loop.
  copy.reset();
  { auto gone = std::move(sender); }
  consumer.join();
}

// ---------------------------------------------------------------------------------------------
// The writer task against a real database.

std::vector<std::vector<std::string>> log_rows(sql::Pool& pool) {
  auto conn = pool.acquire();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn->handle(),
                     "SELECT timestamp, level, module, message, created_at IS NOT NULL FROM logs "
                     "ORDER BY id",
                     -1, &stmt, nullptr);
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < 5; ++i) {
      row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

TEST(DbWriterTask, StoresEntriesInOrder) {
  PipelineSetup setup("info");
  auto pool = db::init_database((setup.dir.path() / "data" / "tournoi.db").string());
  // Sent before the task exists, so it must survive in the channel and be stored first.
  KV_WARN("korvane::api::logs", "[frontend] [app] un");  // waits in the channel until the task runs
  services::logger::spawn_db_writer_task(std::move(*setup.receiver), pool);
  KV_INFO("korvane", "pas stocké");
  // The status field is not stored; only the message text is.
  KV_ERROR("korvane", "← HTTP 500 (0ms) — erreur serveur", {{"status", 500}});
  const auto rows =
      wait_for_value([&] { return log_rows(*pool); }, [](const auto& r) { return r.size() >= 2; });
  const std::vector<std::vector<std::string>> expected = {
      {"2025-03-22T12:00:00.123Z", "WARN", "korvane::api::logs", "[frontend] [app] un", "1"},
      {"2025-03-22T12:00:00.123Z", "ERROR", "korvane", "← HTTP 500 (0ms) — erreur serveur", "1"},
  };
  EXPECT_EQ(rows, expected);
}

TEST(DbWriterTask, FailuresGoToTheErrorOutputOnly) {
  test_support::TempDir dir;
  auto pool = db::init_database((dir.path() / "t.db").string());
  // Without the table, every insert fails.
  pool->acquire()->execute("DROP TABLE logs");
  auto [sender, receiver] = services::logger::make_log_channel();
  sender.try_send(LogEntry{"2025-03-22T12:00:00.000Z", "WARN", "korvane", "un"});
  sender.try_send(LogEntry{"2025-03-22T12:00:00.000Z", "ERROR", "korvane", "deux"});
  { auto closing = std::move(sender); }
  testing::internal::CaptureStderr();
  services::logger::db_writer_task(std::move(receiver), pool);
  const std::string errors = testing::internal::GetCapturedStderr();
  const std::string line =
      "WARN [logger::db_writer_task] Erreur écriture log en BD : Erreur de base de données : ";
  ASSERT_TRUE(errors.starts_with(line)) << errors;
  EXPECT_NE(errors.find("no such table: logs"), std::string::npos) << errors;
  // One line per entry.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2);
}

// Commits of every connection opened while counted() is alive.
class CommitCounter {
 public:
  CommitCounter() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&hook)); }
  ~CommitCounter() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&hook)); }
  static int commits() { return commits_.load(); }
  static void reset() { commits_ = 0; }

 private:
  static int hook(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_commit_hook(
        db,
        [](void*) {
          commits_.fetch_add(1);
          // Returning zero lets the commit go ahead; a non-zero value would turn it into a
          // rollback.
          return 0;
        },
        nullptr);
    return SQLITE_OK;
  }
  static inline std::atomic<int> commits_{0};
};

// What waits in the channel is stored in one write transaction, and releasing the guard (which
// closes the channel) lets the task store it all before it ends.
TEST(DbWriterTask, StoresWhatWaitsInOneTransactionWhenTheGuardIsReleased) {
  PipelineSetup setup("info");
  std::shared_ptr<sql::Pool> pool;
  {
    // The pool is created in this scope so its connections carry the hook.
    CommitCounter counting;
    pool = db::init_database((setup.dir.path() / "data" / "tournoi.db").string());
  }
  for (int i = 0; i < 1000; ++i) KV_WARN("korvane::api::logs", fmt::format("n{}", i));
  // Discards the commits made while init_database set up the schema.
  CommitCounter::reset();
  // Taken before the receiver is moved, so the test can still close and await the channel
  // afterwards.
  const auto channel = services::logger::detail::channel_of(*setup.receiver);
  services::logger::spawn_db_writer_task(std::move(*setup.receiver), pool);
  setup.guard.release();
  // Whatever the task stored is stored once it has ended.
  EXPECT_TRUE(services::logger::detail::close_and_wait_for_task(*channel, test_support::kWaitLimit))
      << "awaited the writer task's end after the release: still running after kWaitLimit";
  const auto rows = log_rows(*pool);
  // A single commit for all 1000 waiting entries shows they were written in one transaction.
  EXPECT_EQ(CommitCounter::commits(), 1);
  ASSERT_EQ(rows.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(rows[i][3], fmt::format("n{}", i));
}

// Entries the full channel drops are counted, and the count is said on the console and in the
// file, not in table logs.
TEST(DbWriterTask, DroppedEntriesAreReportedOnTheConsoleAndInTheFile) {
  PipelineSetup setup("info");
  auto pool = db::init_database((setup.dir.path() / "data" / "tournoi.db").string());
  // With capacity 1000, n1000 to n1002 are dropped, three in all, and the report is expected to
  // say 3.
  for (int i = 0; i < 1003; ++i) KV_WARN("korvane", fmt::format("n{}", i));
  services::logger::spawn_db_writer_task(std::move(*setup.receiver), pool);
  // The report reaches the file and the console while the guard lives: a report that came
  // after the release's bounded waits would not be written.
  const std::string report =
      "2025-03-22T12:00:00.123456Z  WARN korvane::services::logger: 3 entrée(s) de journal "
      "perdue(s) : file d'attente de la base pleine\n";
  const std::string file =
      wait_for_value([&] { return read_file(setup.file()); },
                     [&](const auto& f) { return f.ends_with("n1002\n" + report); });
  EXPECT_TRUE(file.ends_with("n1002\n" + report))
      << "awaited the report at the end of the file, had: "
      << file.substr(file.size() - std::min<std::size_t>(file.size(), 300));
  const std::string console =
      wait_for_value([&] { return read_stream(setup.console); },
                     [](const auto& c) {
                       return c.find("3 entrée(s) de journal perdue(s)") != std::string::npos;
                     });
  EXPECT_NE(console.find("3 entrée(s) de journal perdue(s) : file d'attente de la base pleine"),
            std::string::npos)
      << "awaited the report on the console, had: "
      << console.substr(console.size() - std::min<std::size_t>(console.size(), 300));
  // The report follows the stored batch.
  const auto rows = log_rows(*pool);
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows.back()[3], "n999");
  setup.guard.release();
  // Still 1000 after release, so the drop report never becomes a row in logs.
  EXPECT_EQ(log_rows(*pool).size(), 1000u);
}

// Events raised while the writer stores an entry are shown but not fed back to the channel.
TEST(DbWriterTask, ItsOwnEventsDoNotBecomeEntries) {
  // "trace" lets every event through, so the sqlite error raised inside the callback would reach
  // the channel if it were fed back.
  PipelineSetup setup("info", "trace");
  services::logger::LogReceiver& receiver = *setup.receiver;
  KV_WARN("korvane", "one");
  std::vector<std::string> stored;
  test_support::Threads writer("the writer task once its channel closed");
  writer.start([&] {
    // store_entries hands each batch to the callback on this thread and returns once the closed
    // channel is drained.
    services::logger::store_entries(receiver, [&](std::span<const LogEntry> batch) {
      for (const LogEntry& e : batch) stored.push_back(e.message);
      KV_ERROR("sqlite", "failure inside the insert");
      receiver.close();  // what is queued before this is still handed out
    });
  });
  writer.join();
  // Only "one" was stored; the error raised inside the callback did not come back as an entry.
  EXPECT_EQ(stored, std::vector<std::string>{"one"});
  setup.guard.release();
  const std::string file = wait_for_value(
      [&] { return read_file(setup.file()); },
      [](const auto& f) {
        return f.find("ERROR sqlite: failure inside the insert") != std::string::npos;
      });
  EXPECT_NE(file.find("ERROR sqlite: failure inside the insert"), std::string::npos) << file;
}

}  // namespace
