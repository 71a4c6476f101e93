#pragma once

// The server's HTTP API as organisers and referees drive it: JSON calls, the steps of a
// tournament (created, teams registered, started, rounds opened), and the texts the server
// answers and pushes (refusal bodies, events), to compare with.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"

namespace test_support {

// A tournament as the tests make it.
struct OptionsTournoi {
  std::string statut = "en_cours";  // "inscription", "en_cours" or "archive"
  std::int32_t nb_equipes = 4;
  std::int32_t nb_terrains = 2;
  std::optional<std::int32_t> nb_rondes = 5;  // absent: fixed at start from the team count
  std::int32_t points_victoire = 3;
  std::int32_t points_defaite = 1;
  std::int32_t points_bye = 2;
};

struct Tournoi {
  std::int64_t id = 0;
  // Team ids in creation order (named by nom_equipe).
  std::vector<std::int64_t> equipes;
  // Team ids in the order of the standings, rank 1 first, where the maker knows it.
  std::vector<std::int64_t> classement;
};

// The i-th team's name (from 0): "A" to "Z", then "Équipe 027" and on.
std::string nom_equipe(int i);

struct RondeOuverte {
  std::int64_t id = 0;
  std::int32_t numero = 0;
  std::vector<std::int64_t> matchs;  // the matches with two teams, by id (the bye left out)
  std::optional<std::int64_t> bye;   // the bye's match, when the team count is odd
};

// The round that a generation answered (POST /api/tournois/:id/rondes/suivante, 201), not
// started yet.
RondeOuverte ronde_generee(const nlohmann::json& reponse);

// A running tournament whose first round is started.
struct TournoiLance : Tournoi {
  std::int32_t nb_rondes = 0;
  RondeOuverte ronde;
};

// JSON calls and the tournament's steps over them. A body goes with Content-Type:
// application/json. A call that gets no answer answers status 0 (WaitExpired when the answer
// does not come in time); the steps that must succeed throw std::runtime_error with the
// answer they got.
class Api {
 public:
  virtual ~Api() = default;

  virtual HttpResponse appel(std::string_view methode, std::string_view cible,
                             std::string_view corps = {}) = 0;
  HttpResponse get(std::string_view cible) { return appel("GET", cible); }
  HttpResponse post(std::string_view cible, std::string_view corps = {}) {
    return appel("POST", cible, corps);
  }
  HttpResponse put(std::string_view cible, std::string_view corps = {}) {
    return appel("PUT", cible, corps);
  }
  HttpResponse del(std::string_view cible) { return appel("DELETE", cible); }
  // The parsed body; throws unless the status is `attendu`.
  nlohmann::json exiger(unsigned attendu, std::string_view methode, std::string_view cible,
                        std::string_view corps = {});
  HttpResponse score(std::int64_t match, std::int64_t s1, std::int64_t s2);

  // The new id of each.
  std::int64_t creer_tournoi(std::string_view corps = R"({"nom":"Coupe d'essai"})");
  std::int64_t inscrire(std::int64_t tournoi, std::string_view nom);
  std::int64_t ajouter_joueur(std::int64_t equipe, std::string_view prenom, std::string_view nom);
  // Registers `n` teams named "Equipe 01", "Equipe 02"...; their ids in that order.
  std::vector<std::int64_t> inscrire_equipes(std::int64_t tournoi, int n);
  // Takes a tournament in registration to "archive": four teams, start, close.
  void archiver(std::int64_t tournoi);

  // A tournament made as an organiser makes it: created, its teams registered, then started
  // ("en_cours") or started and closed ("archive") as asked. Needs what the endpoints need: no
  // other tournament in registration or running, 1 to 20 rounds, 4 teams to start.
  Tournoi tournoi(const OptionsTournoi& options = {});
  void cloturer_tournoi(std::int64_t id);
  // A running tournament with its first round generated and started.
  TournoiLance lancer_tournoi(const OptionsTournoi& options);
  // Generates the next round and starts it; nothing when generation is refused (the last round
  // was played, or a round is still running).
  std::optional<RondeOuverte> ouvrir_ronde_suivante(std::int64_t tournoi);
};

// Calls on one keep-alive connection, opened again after a broken one. One per thread.
class ClientApi : public Api {
 public:
  explicit ClientApi(std::uint16_t port);
  ClientApi(const ClientApi&) = delete;
  ClientApi& operator=(const ClientApi&) = delete;
  ~ClientApi() override;

  HttpResponse appel(std::string_view methode, std::string_view cible,
                     std::string_view corps = {}) override;

 private:
  std::uint16_t port_;
  std::unique_ptr<HttpClient> http_;
};

// The JSON body of a refusal, and those of each kind with the message's prefix.
std::string erreur(std::string_view type, std::string_view message);
std::string requete_invalide(std::string_view texte);
std::string non_trouve(std::string_view texte);
std::string non_autorise(std::string_view texte);
std::string conflit(std::string_view texte);

// An event as /ws sends it: {"data":...,"type":...}.
std::string evenement(std::string_view type, const nlohmann::json& data);
// One about a tournament: data {"tournoi_id":...}.
std::string evenement(std::string_view type, std::int64_t tournoi);

}  // namespace test_support
