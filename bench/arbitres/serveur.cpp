#include "serveur.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

extern char** environ;

namespace bench::arbitres {

namespace {

bool garde(std::string_view entree) {
  for (std::string_view p : {"TOURNOI", "tournoi", "KORVANE_"}) {
    if (entree.substr(0, p.size()) == p) return false;
  }
  return true;
}

}  // namespace

Serveur::Serveur(const std::filesystem::path& binaire, unsigned threads,
                 const std::vector<std::string>& extra) {
  test_support::write_file(dossier() / "static/html/index.html", "<h1>Korvane</h1>");
  port_ = test_support::free_port();

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (garde(*e)) env.emplace_back(*e);
  }
  env.push_back("TOURNOI__SERVER__HOST=127.0.0.1");
  env.push_back(fmt::format("TOURNOI__SERVER__PORT={}", port_));
  if (threads > 0) env.push_back(fmt::format("KORVANE_WORKER_THREADS={}", threads));
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string programme = binaire.string();
  std::vector<char*> argv{programme.data(), nullptr};

  const std::string sortie = (dossier() / "console.log").string();
  const std::string erreurs = (dossier() / "erreurs.log").string();
  const std::string cwd = dossier().string();
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork impossible");
  if (pid_ == 0) {
    // Only async-signal-safe calls here. The server dies with the driver, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int out = ::open(sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(erreurs.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(programme.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < fin) {
    if (!en_marche()) break;
    try {
      if (test_support::http_request(port_, "GET", "/api/health").status == 200) return;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("le serveur n'a pas démarré :\n" + this->erreurs() + console());
}

Serveur::~Serveur() {
  if (en_marche()) {
    ::kill(pid_, SIGKILL);
    attendre(std::chrono::seconds(30));
  }
}

std::optional<int> Serveur::attendre(std::chrono::milliseconds attente) {
  if (statut_) return statut_;
  const auto fin = std::chrono::steady_clock::now() + attente;
  for (;;) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      statut_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return statut_;
    }
    if (std::chrono::steady_clock::now() >= fin) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Serveur::en_marche() {
  return !attendre(std::chrono::milliseconds(0));
}

void Serveur::tuer() {
  if (en_marche()) ::kill(pid_, SIGKILL);
}

std::optional<int> Serveur::arreter(std::chrono::seconds attente) {
  if (en_marche()) ::kill(pid_, SIGINT);
  return attendre(attente);
}

std::string Serveur::console() const {
  return test_support::strip_ansi(test_support::read_file(dossier() / "console.log"));
}

std::string Serveur::erreurs() const {
  return test_support::read_file(dossier() / "erreurs.log");
}

}  // namespace bench::arbitres
