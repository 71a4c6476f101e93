#pragma once

// One browser following the tournament on /ws: keeps every event text the server pushes, on
// its own thread, from the moment the server has subscribed it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench::arbitres {

class Serveur;

class Observateur {
 public:
  explicit Observateur(Serveur& serveur);
  Observateur(const Observateur&) = delete;
  Observateur& operator=(const Observateur&) = delete;
  ~Observateur();

  std::size_t nb_recus() const;
  // Waits (at most `secondes`) until at least `n` texts arrived.
  bool attendre(std::size_t n, int secondes) const;
  std::vector<std::string> recus() const;

 private:
  void fermer();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bench::arbitres
