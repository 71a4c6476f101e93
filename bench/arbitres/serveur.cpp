#include "serveur.hpp"

#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/files.hpp"

namespace bench::arbitres {

Serveur::Serveur(const std::filesystem::path& binaire, unsigned threads,
                 const std::vector<std::string>& env) {
  test_support::write_file(dossier() / "static/html/index.html", "<h1>Korvane</h1>");
  test_support::KorvaneServer::Options options;
  options.program = binaire;
  options.console_file = fichier_console();
  // The driver may end in any way; its server must not outlive it.
  options.die_with_parent = true;
  // Without a count, the server's own default: one worker per processor.
  options.env = {
      {"KORVANE_WORKER_THREADS",
       std::to_string(threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency()))}};
  for (std::string_view e : env) {
    const auto egal = e.find('=');
    options.env.emplace_back(e.substr(0, egal), e.substr(egal + 1));
  }
  korvane_.emplace(dossier(), std::move(options));
  // Its start waited for an answer: none came when the server ended or the wait ran out.
  if (!korvane_->wait_ready()) {
    throw std::runtime_error("le serveur n'a pas démarré :\n" + erreurs() + console());
  }
}

void Serveur::tuer() {
  korvane_->process().send_signal(SIGKILL);
}

std::optional<int> Serveur::arreter(std::chrono::milliseconds attente) {
  return korvane_->interrupt_and_wait(attente);
}

}  // namespace bench::arbitres
