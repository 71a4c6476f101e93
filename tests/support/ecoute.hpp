#pragma once

// A browser following the server's events on /ws: a reader thread keeps every text the server
// pushes, from the moment the server has subscribed the client.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.hpp"

namespace test_support {

class KorvaneServer;

class Ecoute {
 public:
  // Connects to /ws and returns once the server has subscribed the client: the client task
  // logs "Nouveau client WebSocket connecté" once subscribed, so every later event reaches
  // it. Throws when that line does not come (a log level above info hides it).
  explicit Ecoute(const KorvaneServer& serveur);
  // The same for a server on `port` whose console so far `console` gives.
  Ecoute(std::uint16_t port, const std::function<std::string()>& console);
  ~Ecoute();
  Ecoute(const Ecoute&) = delete;
  Ecoute& operator=(const Ecoute&) = delete;

  // Waits until at least `n` texts arrived (or the wait ran out); every text so far.
  std::vector<std::string> attendre(std::size_t n,
                                    std::chrono::milliseconds attente = kWaitLimit) const;
  std::vector<std::string> recus() const;
  std::size_t nb_recus() const;
  // The next text that suivant() has not given yet; nothing when none comes in time.
  std::optional<std::string> suivant(std::chrono::milliseconds attente = kWaitLimit);

 private:
  void fermer();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::size_t lus_ = 0;
};

// The hub drops the oldest events of a client that falls a ring behind and the client task logs
// "Client WebSocket en retard de N message(s) — messages perdus": from a console, how many such
// notices and how many events lost in all.
struct Retards {
  std::size_t notices = 0;
  std::uint64_t perdus = 0;
};
Retards retards(const std::string& console);

}  // namespace test_support
