#pragma once

// The checks that hold whatever the load or the crashes were: every team's totals equal a
// recomputation from the stored matches and byes, and every acknowledged score is stored (or
// replaced by a later one).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/api.hpp"

namespace test_support {

// One score sent: when it left, when its answer came (none when no answer came) and the status.
struct EnvoiScore {
  std::int64_t match = 0;
  std::int32_t s1 = 0;
  std::int32_t s2 = 0;
  std::chrono::steady_clock::time_point envoi;
  std::optional<std::chrono::steady_clock::time_point> reponse;
  unsigned status = 0;
  // For one never answered because the server was killed: the kill, after which it cannot
  // have been committed.
  std::optional<std::chrono::steady_clock::time_point> coupure = {};
};

// A match as the API stores it.
struct MatchLu {
  std::int64_t id = 0;
  std::int64_t ronde = 0;
  std::int64_t equipe_1 = 0;
  std::optional<std::int64_t> equipe_2;
  std::optional<std::int32_t> s1;
  std::optional<std::int32_t> s2;
  std::string statut;
};

// Every match of every round of the tournament, by id.
std::map<std::int64_t, MatchLu> lire_matchs(Api& api, std::int64_t tournoi);

// Each team's points, wins, defeats, byes and score difference in the standings, against a
// recomputation from the stored matches and byes with the tournament's points. One text per
// difference found; none when everything agrees.
std::vector<std::string> verifier_totaux(Api& api, std::int64_t tournoi);

// Every score answered 200 is stored, unless an entry on the same match that may have been
// committed after it (one answered 200 after it was sent, or one never answered whose server
// was not killed before it was sent) holds the stored score. `saisies` is every score sent to the
// tournament: a scored match whose score no entry sent (answered 200 or never answered) is reported
// too. One text per fault.
std::vector<std::string> verifier_acquittees(const std::vector<EnvoiScore>& saisies,
                                             const std::map<std::int64_t, MatchLu>& matchs);

}  // namespace test_support
