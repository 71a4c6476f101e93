#include "support/korvane_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/http_client.hpp"
#include "support/server_logs.hpp"

namespace test_support {

namespace {

// The inode of the socket listening on TCP `port` (IPv4 or IPv6), from the kernel's tables.
std::string listening_inode(std::uint16_t port) {
  for (const char* table_path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(table_path);
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) return inode;
    }
  }
  return {};
}

// Whether process `pid` holds the socket listening on `port`: a health answer on that port may
// come from another process that took the port first.
bool listens_on(pid_t pid, std::uint16_t port) {
  const std::string inode = listening_inode(port);
  if (inode.empty()) return false;
  const std::string wanted = "socket:[" + inode + "]";
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec).string() == wanted) return true;
  }
  return false;
}

// The file the server started in `dir` keeps at `variable` of `env`, or at `fallback`.
std::filesystem::path configured_path(const std::filesystem::path& dir, const Environment& env,
                                      std::string_view variable, std::string_view fallback) {
  std::filesystem::path path(fallback);
  for (const auto& [name, value] : env) {
    if (name == variable) path = value;
  }
  return dir / path;
}

}  // namespace

KorvaneServer::KorvaneServer(const std::filesystem::path& dir, Options options) {
  const auto log_folder =
      configured_path(dir, options.env, "TOURNOI__LOGGING__FILE_PATH", "logs/tournoi.log")
          .parent_path();
  const auto db = configured_path(dir, options.env, "TOURNOI__DATABASE__PATH", "data/tournoi.db");
  // The port picked was free a moment ago; another process may take it before the server
  // listens: then the server ends at once, and starts again on another port.
  for (int attempt = 0;; ++attempt) {
    const LoggedBefore logged(log_folder, db);
    ChildProcess::Options p;
    p.program = options.program;
    p.working_dir = dir;
    p.read_out = options.read_out;
    p.out_file = options.console_file;
    p.die_with_parent = options.die_with_parent;
    p.env = {{"TOURNOI__SERVER__HOST", "127.0.0.1"}, {"KORVANE_WORKER_THREADS", "2"}};
    bool picked = false;
    if (options.pick_port) {
      port_ = free_port();
      picked = true;
      p.env.emplace_back("TOURNOI__SERVER__PORT", std::to_string(port_));
    }
    for (auto& [name, value] : options.env) {
      std::erase_if(p.env, [&](const auto& e) { return e.first == name; });
      p.env.emplace_back(name, value);
      if (name == "TOURNOI__SERVER__PORT") {
        port_ = static_cast<std::uint16_t>(std::stoi(value));
        picked = false;
      }
    }
    process_ = std::make_unique<ChildProcess>(std::move(p));
    if (!options.wait_ready || wait_ready()) return;
    // Its error line is read whole: the stream ends with the process.
    const bool taken = process_->wait(std::chrono::seconds(0)).has_value() &&
                       process_->wait_for_out("Address already in use", kWaitLimit);
    if (!picked || !taken || attempt == 4) return;
    logged.restore();
  }
}

bool KorvaneServer::wait_ready(std::chrono::milliseconds timeout) {
  // Ready means answering: the server accepts only once it serves, and it listens for
  // SIGINT from that moment, so a test may interrupt it as soon as this returns.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_->running()) return false;
    try {
      auto r = http_request(port_, "GET", "/api/health");
      if (r.status == 200 && listens_on(process_->pid(), port_)) return true;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string KorvaneServer::console() const {
  return strip_ansi(process_->out());
}

std::size_t KorvaneServer::console_count(std::string_view text) const {
  return process_->count_out(text);
}

bool KorvaneServer::wait_for_console(std::string_view text, std::size_t times,
                                     std::chrono::milliseconds timeout) const {
  return process_->wait_for_out(text, times, timeout);
}

std::vector<std::string> KorvaneServer::lines_with(std::string_view text, std::size_t at_least) {
  if (at_least > 0) wait_for_console(text, at_least);
  // A process that ended wrote its whole console, and answers no marker.
  std::vector<std::string> found;
  for (auto& l : plain_lines(process_->running() ? console_synced() : console())) {
    if (l.find(text) != std::string::npos) found.push_back(std::move(l));
  }
  return found;
}

std::string KorvaneServer::console_synced() {
  const std::string marker = "marqueur de console <" + std::to_string(++markers_) + ">";
  const auto r = http_request(port_, "POST", "/api/logs", {{"Content-Type", "application/json"}},
                              R"({"level":"WARN","module":"test","message":")" + marker + R"("})");
  if (r.status != 204 || !wait_for_console(marker)) {
    throw std::runtime_error("the console marker did not come (POST /api/logs answered " +
                             std::to_string(r.status) + "); console so far:\n" + console());
  }
  return console();
}

std::size_t KorvaneServer::logged_count(std::string_view text) {
  return occurrences(console_synced(), text);
}

std::optional<int> KorvaneServer::interrupt_and_wait(std::chrono::milliseconds timeout) {
  return process_->stop(SIGINT, timeout);
}

}  // namespace test_support
