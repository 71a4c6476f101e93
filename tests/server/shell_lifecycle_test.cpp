// The real process from start to exit: opening lines, banner, stop line, exit statuses,
// start-up failures and the graceful stop on SIGINT.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/process.hpp"
#include "support/shell_lines.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::KorvaneServer;
using test_support::kSignalLine;
using test_support::kStopLine;
using test_support::main_messages;
using test_support::TempDir;

// A horizontal rule of 46 copies of U+2550 that frames the banner at its top and bottom.
const std::string kRule = [] {
  std::string r;
  for (int i = 0; i < 46; ++i) r += "\u2550";
  return r;
}();
std::vector<std::string> banner(std::uint16_t port, bool local_network) {
  const std::string base = "http://localhost:" + std::to_string(port);
  std::vector<std::string> lines = {
      kRule,
      "🚀 Serveur démarré !",
      "📡 Interface web    : " + base,
      "🔌 API REST         : " + base + "/api",
      "\u2764\uFE0F  Health check     : " + base + "/api/health",
  };
  if (local_network) lines.push_back("🌐 Accès réseau local disponible (mode multi-arbitres)");
  lines.push_back("\u23F9  Appuyez sur Ctrl+C pour arrêter");
  lines.push_back(kRule);
  return lines;
}

// The log file's name carries the UTC date, e.g. 2024-03-07; a 16-byte buffer holds its 10
// characters and the terminating NUL.
std::string today_utc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Runs the binary directly, without KorvaneServer's port picking or readiness wait, so that
// start-up failures and their exit statuses can be observed.
ChildProcess::Options bare(const TempDir& dir, test_support::Environment env) {
  ChildProcess::Options o;
  o.program = KORVANE_BINARY;
  o.working_dir = dir.path();
  o.env = std::move(env);
  return o;
}

TEST(ShellLifecycle, OpeningBannerAndStopLinesInOrder) {
  TempDir dir;
  auto port = test_support::free_port();
  KorvaneServer server(dir.path(), {.env = {{"TOURNOI__SERVER__HOST", "0.0.0.0"},
                                            {"TOURNOI__SERVER__PORT", std::to_string(port)}}});
  ASSERT_TRUE(server.process().running()) << server.process().err();
  auto status = server.interrupt_and_wait();
  ASSERT_EQ(status, 0) << server.process().out() << server.process().err();

  // The database-log line appears here because log-to-database is left at its default; the next
  // test turns it off and expects the line gone.
  std::vector<std::string> expected = {
      "🏐 Démarrage du Korvane",
      "Version : 0.6.0",
      "Configuration chargée : serveur=0.0.0.0:" + std::to_string(port) +
          ", BD=data/tournoi.db, log_level=info, log_fichier=logs/tournoi.log",
      "Base de données initialisée : data/tournoi.db",
      "Logs ERROR/WARN persistés en base de données (table `logs`)",
  };
  for (auto& l : banner(port, true)) expected.push_back(l);
  expected.push_back(kSignalLine);
  expected.push_back(kStopLine);
  EXPECT_EQ(main_messages(server.process().out()), expected);
  EXPECT_EQ(server.process().err(), "");

  // The stop line is the last line of the day's file, which holds no colour.
  auto file = dir / "logs" / ("tournoi." + today_utc());
  ASSERT_TRUE(fs::exists(file));
  auto content = test_support::read_file(file);
  // Byte 0x1b starts an ANSI colour sequence, so its absence means the file is plain text.
  EXPECT_EQ(content.find('\x1b'), std::string::npos);
  auto lines = test_support::plain_lines(content);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(kStopLine), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find(" INFO korvane: "), std::string::npos) << lines.back();
}

TEST(ShellLifecycle, LoopbackHostHasNoLocalNetworkLineAndNoDatabaseLogWithoutIt) {
  TempDir dir;
  KorvaneServer server(dir.path(), {.env = {{"TOURNOI__LOGGING__LOG_TO_DATABASE", "false"}}});
  ASSERT_EQ(server.interrupt_and_wait(), 0) << server.process().err();
  auto messages = main_messages(server.process().out());
  std::vector<std::string> expected = {
      "🏐 Démarrage du Korvane",
      "Version : 0.6.0",
      "Configuration chargée : serveur=127.0.0.1:" + std::to_string(server.port()) +
          ", BD=data/tournoi.db, log_level=info, log_fichier=logs/tournoi.log",
      "Base de données initialisée : data/tournoi.db",
  };
  for (auto& l : banner(server.port(), false)) expected.push_back(l);
  expected.push_back(kSignalLine);
  expected.push_back(kStopLine);
  EXPECT_EQ(messages, expected);
}

TEST(ShellLifecycle, PortZeroPicksAFreePortWhileTheBannerShowsZero) {
  TempDir dir;
  // pick_port false keeps port 0 as given, and wait_ready false leaves the waiting to this test.
  // The http::server=debug filter makes the server log the port it actually bound.
  KorvaneServer server(dir.path(), {.env = {{"TOURNOI__SERVER__PORT", "0"},
                                            {"KORVANE_LOG",
                                             "korvane=info,http=info,http_layers=info,"
                                             "http::server=debug"}},
                                    .pick_port = false,
                                    .wait_ready = false});
  const std::string marker = "http::server: listening on 127.0.0.1:";
  ASSERT_TRUE(server.process().wait_for_out(marker, 60s)) << server.process().out();
  auto out = test_support::strip_ansi(server.process().out());
  auto at = out.find(marker) + marker.size();
  auto port = static_cast<std::uint16_t>(std::stoi(out.substr(at, out.find('\n', at) - at)));
  ASSERT_NE(port, 0);
  // Waits for the banner's last line so that main_messages below sees the whole banner.
  ASSERT_TRUE(server.process().wait_for_out("Appuyez sur Ctrl+C", 60s));
  auto health = test_support::http_request(port, "GET", "/api/health");
  EXPECT_EQ(health.status, 200u);
  auto messages = main_messages(server.process().out());
  // The banner echoes the configured port, 0, not the bound one.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "📡 Interface web    : http://localhost:0"),
            messages.end());
  EXPECT_EQ(server.interrupt_and_wait(), 0);
}

TEST(ShellLifecycle, PortInUseEndsWithStatusOne) {
  // Binds a loopback socket to port 0 so the kernel picks a port, reads it back with getsockname,
  // and keeps it listening so the server's own bind on it fails.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto port = std::to_string(ntohs(addr.sin_port));

  TempDir dir;
  ChildProcess p(bare(dir, {{"TOURNOI__SERVER__HOST", "127.0.0.1"},
                            {"TOURNOI__SERVER__PORT", port},
                            {"KORVANE_WORKER_THREADS", "2"}}));
  EXPECT_EQ(p.wait(60s), 1);
  ::close(fd);
  auto messages = main_messages(p.out());
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Impossible d'écouter sur 127.0.0.1:" + port +
                                 " : Address already in use (os error 98)");
  // Every raw line carrying the failure must be logged at ERROR level.
  for (const auto& line : test_support::plain_lines(p.out())) {
    if (line.find("Impossible d'écouter") != std::string::npos) {
      EXPECT_NE(line.find("ERROR korvane: "), std::string::npos) << line;
    }
  }
  // The failure comes before the banner is printed.
  EXPECT_EQ(p.out().find("Serveur démarré"), std::string::npos);
}

TEST(ShellLifecycle, UnresolvableHostEndsWithStatusOne) {
  TempDir dir;
  // A .invalid name never resolves; the longer wait leaves time for the lookup to fail.
  ChildProcess p(bare(dir, {{"TOURNOI__SERVER__HOST", "host.invalid"},
                            {"TOURNOI__SERVER__PORT", "8080"},
                            {"KORVANE_WORKER_THREADS", "2"}}));
  EXPECT_EQ(p.wait(120s), 1);
  auto messages = main_messages(p.out());
  ASSERT_FALSE(messages.empty());
  // Only the prefix is compared; the resolver's text after it is not checked.
  EXPECT_EQ(messages.back().rfind("Impossible d'écouter sur host.invalid:8080 : ", 0), 0u)
      << messages.back();
}

TEST(ShellLifecycle, ConfigurationErrorPrintsOnlyTheFatalLine) {
  TempDir dir;
  // 256 is out of range for the unsigned 8-bit field, whose range is 0 to 255, so loading the
  // configuration fails.
  ChildProcess p(bare(dir, {{"TOURNOI__TOURNAMENT__MIN_TEAMS", "256"}}));
  EXPECT_EQ(p.wait(60s), 1);
  EXPECT_EQ(p.err(),
            "FATAL: Impossible de charger la configuration : invalid type: 64-bit unsigned "
            "integer `256`, expected an unsigned 8 bit integer for key `tournament.min_teams`\n");
  // The fatal line goes only to stderr, and no logs or data directory is created: the failure
  // happens before either exists.
  EXPECT_EQ(p.out(), "");
  EXPECT_FALSE(fs::exists(dir / "logs"));
  EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST(ShellLifecycle, RuntimeVariablesMustBePositiveWholeNumbers) {
  for (const char* variable : {"KORVANE_WORKER_THREADS", "KORVANE_SOCKET_DEADLINE_MS"}) {
    // Ten runs in all, covering zero, non-numeric, negative, fractional and empty values for each
    // variable. Each must exit with 101, and stderr must name the variable and quote the value,
    // e.g. "" for the empty one.
    for (const char* value : {"0", "abc", "-2", "1.5", ""}) {
      SCOPED_TRACE(std::string(variable) + "=" + value);
      TempDir dir;
      ChildProcess p(bare(dir, {{variable, value}}));
      EXPECT_EQ(p.wait(60s), 101);
      EXPECT_NE(p.err().find(variable), std::string::npos) << p.err();
      EXPECT_NE(p.err().find(std::string("\"") + value + "\""), std::string::npos) << p.err();
      EXPECT_EQ(p.out(), "");
    }
  }
}

TEST(ShellLifecycle, DatabaseFailureEndsWithStatusOne) {
  TempDir dir;
  // A regular file named blocker means that blocker/tournoi.db cannot be created under it.
  test_support::write_file(dir / "blocker", "not a directory");
  ChildProcess p(bare(
      dir, {{"TOURNOI__DATABASE__PATH", "blocker/tournoi.db"}, {"KORVANE_WORKER_THREADS", "2"}}));
  EXPECT_EQ(p.wait(60s), 1);
  auto messages = main_messages(p.out());
  // The opening line, the version line and the configuration line come first, then the database
  // failure; no banner follows.
  ASSERT_EQ(messages.size(), 4u) << p.out();
  EXPECT_EQ(messages[0], "🏐 Démarrage du Korvane");
  EXPECT_EQ(messages[3].rfind("Impossible d'initialiser la base de données : ", 0), 0u)
      << messages[3];
}

// A response that cannot finish before the client reads it: a file far larger than the
// socket buffers, read slowly.
class ShellGracefulStop : public ::testing::Test {
 protected:
  // 48 << 20 is 50,331,648 bytes (48 MiB).
  static constexpr std::size_t kSize = 48u << 20;

  void SetUp() override {
    // Written under static/, so it is served at /js/huge.bin.
    test_support::write_file(dir_ / "static/js/huge.bin", std::string(kSize, 'k'));
    server_ = std::make_unique<KorvaneServer>(dir_.path());
    ASSERT_TRUE(server_->process().running()) << server_->process().err();
  }

  TempDir dir_;
  std::unique_ptr<KorvaneServer> server_;
};

TEST_F(ShellGracefulStop, RequestInProgressIsAnsweredIdleConnectionsClosed) {
  test_support::HttpClient idle(server_->port());
  ASSERT_EQ(idle.get("/api/health").status, 200u);

  test_support::HttpClient slow(server_->port());
  slow.send_raw("GET /js/huge.bin HTTP/1.1\r\nhost: x\r\n\r\n");
  // A non-empty first read shows that the response has started before the signal is sent.
  std::string received = slow.read_some(4096);
  ASSERT_FALSE(received.empty());

  server_->process().send_signal(SIGINT);
  ASSERT_TRUE(server_->wait_for_console(kSignalLine));
  // The idle keep-alive connection is closed at once; the process waits for the other.
  EXPECT_TRUE(idle.closed_by_peer(30s));
  // The process stays up, without its stop line, while the large answer is still being sent.
  EXPECT_TRUE(server_->process().running());
  EXPECT_EQ(server_->process().out().find(kStopLine), std::string::npos);

  // Read to the end of the stream: the server closes this connection once it is answered.
  while (true) {
    auto piece = slow.read_some(1 << 20);
    if (piece.empty()) break;
    received += piece;
  }
  auto head_end = received.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_EQ(received.substr(0, 15), "HTTP/1.1 200 OK");
  // The body length is everything after the blank line that ends the head, and it must equal the
  // whole file.
  EXPECT_EQ(received.size() - head_end - 4, kSize);

  EXPECT_EQ(server_->process().wait(test_support::kWaitLimit), 0);
  auto messages = main_messages(server_->process().out());
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], kSignalLine);
  EXPECT_EQ(messages.back(), kStopLine);
}

TEST_F(ShellGracefulStop, SecondSignalEndsTheProcessAtOnce) {
  test_support::HttpClient slow(server_->port());
  slow.send_raw("GET /js/huge.bin HTTP/1.1\r\nhost: x\r\n\r\n");
  ASSERT_FALSE(slow.read_some(4096).empty());
  server_->process().send_signal(SIGINT);
  ASSERT_TRUE(server_->wait_for_console(kSignalLine));
  // A second SIGINT during the wait for the unfinished response must end the process at once.
  server_->process().send_signal(SIGINT);
  auto status = server_->process().wait(test_support::kWaitLimit);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(server_->process().killed_by_signal());
  // The status is reported as 128 plus the signal number, i.e. 130 for SIGINT, and no stop line is
  // printed.
  EXPECT_EQ(*status, 128 + SIGINT);
  EXPECT_EQ(server_->process().out().find(kStopLine), std::string::npos);
}

}  // namespace
