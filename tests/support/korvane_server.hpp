#pragma once

// The real korvane binary started in a temporary working directory on a free loopback port.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace test_support {

class KorvaneServer {
 public:
  struct Options {
    // Added to the defaults below (and replacing them when named the same).
    Environment env;
    // Defaults: host 127.0.0.1, a free port, 2 worker threads.
    bool pick_port = true;
    // Waits until the server accepts connections (or exits) before returning.
    bool wait_ready = true;
    // False: nobody reads its standard output (ChildProcess::Options::read_out).
    bool read_out = true;
    // Not empty: the console is written to this file instead of a pipe, and read from it
    // (ChildProcess::Options::out_file).
    std::filesystem::path console_file{};
    // ChildProcess::Options::die_with_parent.
    bool die_with_parent = false;
    // The binary started.
    std::filesystem::path program = KORVANE_BINARY;
  };

  // `dir` is the working directory (its static/ tree, data/ and logs/ live there).
  KorvaneServer(const std::filesystem::path& dir, Options options);
  explicit KorvaneServer(const std::filesystem::path& dir) : KorvaneServer(dir, Options{}) {}

  std::uint16_t port() const { return port_; }
  ChildProcess& process() { return *process_; }
  const ChildProcess& process() const { return *process_; }

  // The console so far, colour sequences removed. Lines are written by a thread of their own
  // from a queue: a line logged before an answer may reach the console after it, so read
  // through the waits below.
  std::string console() const;
  // How often `text` occurs in the console so far.
  std::size_t console_count(std::string_view text) const;
  // Waits until the console holds `text` at least `times` times; false when the wait ran out.
  bool wait_for_console(std::string_view text, std::size_t times = 1,
                        std::chrono::milliseconds timeout = kWaitLimit) const;
  // The console's lines that hold `text`, once at least `at_least` of them came (or the wait
  // ran out: then fewer), read from console_synced() while the server runs: every such line
  // logged before the call, so that a count is exact.
  std::vector<std::string> lines_with(std::string_view text, std::size_t at_least = 1);
  // The console holding every line logged before this call: a marker entry sent through
  // POST /api/logs is waited for, and the console writes lines in the order they were logged.
  // For counts that must be exact, and for lines that must be absent. Throws when the marker
  // does not come.
  std::string console_synced();
  // How often `text` occurs in console_synced().
  std::size_t logged_count(std::string_view text);

  // Waits until GET /api/health is answered; false when the process ended first or the
  // time ran out.
  bool wait_ready(std::chrono::milliseconds timeout = kWaitLimit);

  // SIGINT, then the exit status; nothing when the process still ran at timeout, and was
  // killed (ChildProcess::stop).
  std::optional<int> interrupt_and_wait(std::chrono::milliseconds timeout = kWaitLimit);

 private:
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
  int markers_ = 0;
};

}  // namespace test_support
