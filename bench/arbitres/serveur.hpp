#pragma once

// The korvane binary started for one run: its own temporary working directory, a free
// loopback port, its console written to a file there (not a pipe, so that reading it never
// slows the server down nor holds a long run in memory), and stopped with Ctrl+C at the end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/korvane_server.hpp"
#include "support/temp_dir.hpp"

namespace bench::arbitres {

class Serveur {
 public:
  // Starts `binaire` with `threads` worker threads (0: the server's default) and the extra
  // environment `env` ("NAME=value" each), and waits until it answers; throws
  // std::runtime_error when it does not.
  Serveur(const std::filesystem::path& binaire, unsigned threads,
          const std::vector<std::string>& env = {});

  std::uint16_t port() const { return korvane_->port(); }
  const std::filesystem::path& dossier() const { return dossier_.path(); }
  // The console's file.
  std::filesystem::path fichier_console() const { return dossier() / "console.log"; }
  bool en_marche() { return korvane_->process().running(); }

  // SIGKILL, for a server that stopped answering.
  void tuer();
  // SIGINT, then the exit status (128 + signal for a signal); nothing after `attente`, when it
  // was killed.
  std::optional<int> arreter(std::chrono::milliseconds attente);

  // The console so far, colour sequences removed, and the error output so far.
  std::string console() const { return korvane_->console(); }
  std::string erreurs() const { return korvane_->process().err(); }

 private:
  test_support::TempDir dossier_;
  // Killed, if it still runs, before its folder goes.
  std::optional<test_support::KorvaneServer> korvane_;
};

}  // namespace bench::arbitres
