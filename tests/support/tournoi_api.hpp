#pragma once

// A tournament driven through the HTTP API only, as organisers and referees drive it: JSON
// calls on one keep-alive connection, a running tournament with a started round, and the
// checks that hold whatever the load was: every team's totals equal a recomputation from the
// stored matches and byes, and every acknowledged score is stored (or replaced by a later one).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

class HttpClient;

struct Appel {
  unsigned status = 0;   // 0: no answer (the connection broke)
  nlohmann::json corps;  // parsed when the body is JSON, else null
  std::string brut;
};

// JSON calls on one keep-alive connection, opened again after a broken one. Not thread-safe:
// one per thread.
class ClientApi {
 public:
  explicit ClientApi(std::uint16_t port);
  ClientApi(const ClientApi&) = delete;
  ClientApi& operator=(const ClientApi&) = delete;
  ~ClientApi();

  // A broken connection (or a server that is gone) answers status 0.
  Appel appel(std::string_view methode, std::string_view cible, std::string_view corps = {});
  // The same, throwing std::runtime_error unless the status is `attendu`.
  nlohmann::json exiger(unsigned attendu, std::string_view methode, std::string_view cible,
                        std::string_view corps = {});
  Appel score(std::int64_t match, std::int32_t s1, std::int32_t s2);

 private:
  std::uint16_t port_;
  std::unique_ptr<HttpClient> http_;
};

struct RondeOuverte {
  std::int64_t id = 0;
  std::int32_t numero = 0;
  std::vector<std::int64_t> matchs;  // the matches with two teams, by id (the bye left out)
};

struct OptionsTournoi {
  int nb_equipes = 64;
  int nb_terrains = 8;
  std::optional<int> nb_rondes;  // fixed at start from the team count when absent
};

struct TournoiLance {
  std::int64_t id = 0;
  std::int32_t nb_rondes = 0;
  std::vector<std::int64_t> equipes;
  RondeOuverte ronde;
};

// Creates a tournament, registers its teams, starts it, then generates and starts round 1.
TournoiLance lancer_tournoi(ClientApi& api, const OptionsTournoi& options);
// Generates the next round and starts it; nothing when generation is refused (the last round
// was played, or a round is still running).
std::optional<RondeOuverte> ouvrir_ronde_suivante(ClientApi& api, std::int64_t tournoi);

// One score sent: when it left, when its answer came (none when no answer came) and the status.
struct Saisie {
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
std::map<std::int64_t, MatchLu> lire_matchs(ClientApi& api, std::int64_t tournoi);

// Each team's points, wins, defeats, byes and score difference in the standings, against a
// recomputation from the stored matches and byes with the tournament's points. One text per
// difference found; none when everything agrees.
std::vector<std::string> verifier_totaux(ClientApi& api, std::int64_t tournoi);

// Every score answered 200 is stored, unless an entry on the same match that may have been
// committed after it (one answered 200 after it was sent, or one never answered whose server
// was not killed before it was sent) holds the stored score. `saisies` is every score sent to the
// tournament: a scored match whose score no entry sent (answered 200 or never answered) is reported
// too. One text per fault.
std::vector<std::string> verifier_acquittees(const std::vector<Saisie>& saisies,
                                             const std::map<std::int64_t, MatchLu>& matchs);

}  // namespace test_support
