#pragma once

// The real korvane binary started in a temporary working directory on a free loopback port.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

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
  };

  // `dir` is the working directory (its static/ tree, data/ and logs/ live there).
  KorvaneServer(const std::filesystem::path& dir, Options options);
  explicit KorvaneServer(const std::filesystem::path& dir) : KorvaneServer(dir, Options{}) {}

  std::uint16_t port() const { return port_; }
  ChildProcess& process() { return *process_; }

  // Waits until GET /api/health is answered; false when the process ended first or the
  // time ran out.
  bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // SIGINT, then the exit status (nothing when the process is still running at timeout).
  std::optional<int> interrupt_and_wait(
      std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace test_support
