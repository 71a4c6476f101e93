#include "support/korvane_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/http_client.hpp"

namespace test_support {

KorvaneServer::KorvaneServer(const std::filesystem::path& dir, Options options) {
  ChildProcess::Options p;
  p.program = KORVANE_BINARY;
  p.working_dir = dir;
  p.read_out = options.read_out;
  p.env = {{"TOURNOI__SERVER__HOST", "127.0.0.1"}, {"KORVANE_WORKER_THREADS", "2"}};
  if (options.pick_port) {
    port_ = free_port();
    p.env.emplace_back("TOURNOI__SERVER__PORT", std::to_string(port_));
  }
  for (auto& [name, value] : options.env) {
    std::erase_if(p.env, [&](const auto& e) { return e.first == name; });
    p.env.emplace_back(name, value);
    if (name == "TOURNOI__SERVER__PORT") port_ = static_cast<std::uint16_t>(std::stoi(value));
  }
  process_ = std::make_unique<ChildProcess>(std::move(p));
  if (options.wait_ready) wait_ready();
}

bool KorvaneServer::wait_ready(std::chrono::milliseconds timeout) {
  // Ready means answering: the server accepts only once it serves, and it listens for
  // SIGINT from that moment, so a test may interrupt it as soon as this returns.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_->running()) return false;
    try {
      auto r = http_request(port_, "GET", "/api/health");
      if (r.status == 200) return true;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> KorvaneServer::interrupt_and_wait(std::chrono::milliseconds timeout) {
  process_->send_signal(SIGINT);
  return process_->wait(timeout);
}

}  // namespace test_support
