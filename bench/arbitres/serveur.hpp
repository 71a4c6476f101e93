#pragma once

// The korvane binary started for one run: its own temporary working directory, a free
// loopback port, its console written to a file there (not a pipe, so that reading it never
// slows the server down), and stopped with Ctrl+C at the end.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace bench::arbitres {

class Serveur {
 public:
  // Starts `binaire` with `threads` worker threads (0: the server's default) and the extra
  // environment `env` ("NAME=value" each), and waits until it answers; throws
  // std::runtime_error when it does not.
  Serveur(const std::filesystem::path& binaire, unsigned threads,
          const std::vector<std::string>& env = {});
  Serveur(const Serveur&) = delete;
  Serveur& operator=(const Serveur&) = delete;
  // Kills the server if it still runs.
  ~Serveur();

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& dossier() const { return dossier_.path(); }
  bool en_marche();

  // SIGKILL, for a server that stopped answering.
  void tuer();
  // SIGINT, then the exit status (128 + signal for a signal); nothing after `attente`.
  std::optional<int> arreter(std::chrono::seconds attente);

  std::string console() const;
  std::string erreurs() const;

 private:
  test_support::TempDir dossier_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> statut_;
  std::optional<int> attendre(std::chrono::milliseconds attente);
};

}  // namespace bench::arbitres
