#pragma once

// What the round, wave and match tests share: one real server in a temporary directory, JSON
// calls to it, a WebSocket listener, the console, and tournaments seeded in its database file.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/writer.hpp"
#include "sql/pool.hpp"
#include "support/korvane_server.hpp"
#include "support/temp_dir.hpp"

namespace scenario {

struct Reponse {
  unsigned status = 0;
  std::string brut;   // the body as sent
  json::Value corps;  // parsed when it is JSON, else null
};

// What a tournament is made with.
struct OptionsTournoi {
  std::string statut = "en_cours";
  std::int32_t nb_equipes = 4;
  std::int32_t nb_terrains = 2;
  std::int32_t nb_rondes = 5;
  std::int32_t points_victoire = 3;
  std::int32_t points_defaite = 1;
  std::int32_t points_bye = 2;
};

struct Tournoi {
  std::int64_t id = 0;
  // Ids of the teams "A", "B", "C"... in name order (and creation order).
  std::vector<std::int64_t> equipes;
};

class Serveur {
 public:
  Serveur();
  ~Serveur();

  std::uint16_t port() const { return serveur_->port(); }

  // One request on a fresh connection (safe from any thread).
  Reponse appel(std::string_view methode, std::string_view chemin, std::string_view corps = {});
  Reponse score(std::int64_t id_match, std::int64_t s1, std::int64_t s2);

  // The console, colours removed, holding every line logged before this call: a marker entry
  // is relayed through POST /api/logs and waited for, and the console is written in order.
  std::string console();
  // How often `texte` occurs in that console.
  std::size_t compter(std::string_view texte);
  // Waits (bounded) until `texte` occurs at least `n` times in the console as it is.
  bool attendre_console(std::string_view texte, std::size_t n = 1) const;
  // How often `texte` occurs in the console as it is, without waiting.
  std::size_t occurrences(std::string_view texte) const;

  // A tournament made over HTTP as an organiser makes it: created, its teams registered, then
  // started ("en_cours") or started and closed ("archive") as asked. Needs what the endpoints
  // need: no other tournament in registration or running, 1 to 20 rounds, 4 teams to start.
  Tournoi tournoi(const OptionsTournoi& options = {});
  void cloturer_tournoi(std::int64_t id);
  // The same written straight into the database file, for what HTTP cannot make: several
  // active tournaments at once, a running tournament without teams or without a round count.
  Tournoi tournoi_seme(const OptionsTournoi& options = {});

  // The server's database file, seen from the test.
  sql::Pool& base();
  // A round stored directly, without matches ("en_attente", "en_cours" or "terminee").
  std::int64_t ronde_vide(std::int64_t id_tournoi, std::int32_t numero,
                          const std::string& statut = "en_attente");
  // Runs SQL on the file (schema changes and set-up beyond the repositories).
  void executer(const std::string& sql);
  // One integer column of the first row.
  std::int64_t entier(const std::string& sql);
  // Every row of integer columns.
  std::vector<std::vector<std::int64_t>> entiers(const std::string& sql);
  // Every row of rondes, tours, matchs and equipes, as text: two equal dumps, same stored state.
  std::string instantane();
  // The round's matches by id: "A-B" or "E-bye", with the teams' names.
  std::vector<std::string> paires(std::int64_t id_ronde);
  std::string nom_equipe(std::int64_t id);

 private:
  test_support::TempDir dir_;
  std::unique_ptr<test_support::KorvaneServer> serveur_;
  std::string console_brute() const;

  std::shared_ptr<sql::Pool> base_;
  std::mutex mutex_;
  std::atomic<int> marqueurs_{0};
};

// A WebSocket client that keeps every text the server pushes.
class Ecoute {
 public:
  explicit Ecoute(const Serveur& serveur);
  ~Ecoute();
  Ecoute(const Ecoute&) = delete;
  Ecoute& operator=(const Ecoute&) = delete;

  // Waits (bounded) until at least `n` texts arrived; returns every text so far.
  std::vector<std::string> attendre(std::size_t n) const;
  std::vector<std::string> recus() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `n` requests at once, from `n` threads released together.
std::vector<Reponse> ensemble(int n, const std::function<Reponse(int)>& requete);

// {"data":{...},"type":"..."}, as the server writes it.
std::string evenement(std::string_view type, json::Value data);

}  // namespace scenario
