#pragma once

// Tournaments written straight into a database file through the repositories and the
// services, for what the HTTP interface cannot make: several active tournaments at once, a
// running one without teams or without a round count, rounds in any state, played matches.
// The server reads them from the file, before it starts or while it runs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/api.hpp"

namespace sql {
class Pool;
}  // namespace sql

namespace test_support {

class Graine {
 public:
  explicit Graine(std::shared_ptr<sql::Pool> pool);

  sql::Pool& pool() { return *pool_; }

  // The tournament as stored, with its teams named by nom_equipe (none when nb_equipes is 0).
  // Points as given; the round count 0 when absent.
  Tournoi tournoi(const OptionsTournoi& options = {});
  // Teams nom_equipe(premier) to nom_equipe(premier + n - 1); their ids in that order.
  std::vector<std::int64_t> equipes(std::int64_t tournoi, int n, int premier = 0);
  // A round without matches: "en_attente", "en_cours" or "terminee".
  std::int64_t ronde(std::int64_t tournoi, std::int32_t numero,
                     const std::string& statut = "en_attente");
  // A tournament "en_cours" (3 rounds, 3 points a win or a bye) with n teams and its first
  // Swiss round played: teams 1-2, 3-4... with the first of each pair winning by a margin that
  // shrinks pair after pair, and a bye for the last team when n is odd. Scoring the last match
  // closes the round. Its standings filled in the order those scores give (at most 30 teams,
  // so that none tie).
  Tournoi suisse(int n, std::int32_t nb_terrains);

 private:
  std::shared_ptr<sql::Pool> pool_;
};

}  // namespace test_support
