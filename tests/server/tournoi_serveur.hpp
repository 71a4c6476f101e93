#pragma once

// The real server in its own temporary directory, driven over HTTP and /ws the way an
// organiser's browser drives it, with what the tournament tests share: JSON requests, the
// console's lines, a WebSocket listener, and the database file for seeding what the HTTP
// interface cannot make yet (played matches).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/temp_dir.hpp"

namespace sql {
class Pool;
}  // namespace sql

namespace tournoi_test {

struct Reponse {
  unsigned status = 0;
  std::string body;
  std::optional<std::string> allow;
  std::optional<std::string> content_type;

  json::Value json() const;
};

// The JSON body of a refusal.
inline std::string erreur(std::string_view type, std::string_view prefixe, std::string_view texte) {
  return fmt::format(R"({{"error":{},"message":{}}})", json::quote(type),
                     json::quote(fmt::format("{}{}", prefixe, texte)));
}
inline std::string requete_invalide(std::string_view texte) {
  return erreur("BadRequest", "Requête invalide : ", texte);
}
inline std::string non_trouve(std::string_view texte) {
  return erreur("NotFound", "Ressource non trouvée : ", texte);
}
inline std::string non_autorise(std::string_view texte) {
  return erreur("UnprocessableEntity", "Opération non autorisée : ", texte);
}
inline std::string conflit(std::string_view texte) {
  return erreur("Conflict", "Conflit : ", texte);
}

// An event about one tournament, as /ws sends it.
inline std::string evenement(std::string_view type, std::int64_t tournoi) {
  return fmt::format(R"({{"data":{{"tournoi_id":{}}},"type":"{}"}})", tournoi, type);
}

class Serveur {
 public:
  explicit Serveur(test_support::Environment env = {});
  ~Serveur();
  Serveur(const Serveur&) = delete;
  Serveur& operator=(const Serveur&) = delete;

  std::uint16_t port() const { return server_->port(); }
  const std::filesystem::path& dossier() const { return dir_.path(); }

  // One request on a fresh connection; a body goes with Content-Type: application/json.
  Reponse requete(std::string_view methode, std::string_view cible, std::string_view corps = {});
  Reponse get(std::string_view cible) { return requete("GET", cible); }
  Reponse post(std::string_view cible, std::string_view corps) {
    return requete("POST", cible, corps);
  }
  Reponse put(std::string_view cible, std::string_view corps = {}) {
    return requete("PUT", cible, corps);
  }
  Reponse del(std::string_view cible) { return requete("DELETE", cible); }

  // Steps that must succeed: the new id.
  std::int64_t creer_tournoi(std::string_view corps = R"({"nom":"Coupe d'essai"})");
  std::int64_t inscrire(std::int64_t tournoi, std::string_view nom);
  std::int64_t ajouter_joueur(std::int64_t equipe, std::string_view prenom, std::string_view nom);
  // Takes a tournament in registration to "archive": four teams, start, close.
  void archiver(std::int64_t tournoi);
  // Registers `n` teams named "Equipe 01", "Equipe 02"...; their ids in that order.
  std::vector<std::int64_t> inscrire_equipes(std::int64_t tournoi, int n);

  // The console so far, without colours, one entry per line.
  std::vector<std::string> lignes() const;
  // The console lines that contain `texte`, once (bounded wait) there are at least `au_moins`:
  // a line logged before a reply may reach the console's pipe after it.
  std::vector<std::string> lignes_avec(std::string_view texte, std::size_t au_moins = 1) const;
  // Waits (bounded) until the console holds `texte` at least `fois` times.
  bool attendre_console(std::string_view texte, std::size_t fois = 1) const;

  // A pool on the server's database file, for seeding and reading stored state directly.
  sql::Pool& base();

 private:
  test_support::TempDir dir_;
  std::unique_ptr<test_support::KorvaneServer> server_;
  std::shared_ptr<sql::Pool> base_;
};

// A WebSocket client of /ws, subscribed to the server's events once constructed.
class Ecoute {
 public:
  explicit Ecoute(Serveur& serveur);
  ~Ecoute();
  Ecoute(const Ecoute&) = delete;
  Ecoute& operator=(const Ecoute&) = delete;

  // The next event text; nothing when none comes within `attente`.
  std::optional<std::string> suivant(std::chrono::milliseconds attente = std::chrono::seconds(20));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tournoi_test
