#pragma once

// For the final-phase tests over the real server: tournaments seeded in the server's database
// file before it starts (through the repositories and the Swiss engine), small HTTP helpers and
// a form of the bracket view that two tournaments seeded alike share.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/database.hpp"
#include "db/repository/equipe.hpp"
#include "db/repository/match_.hpp"
#include "db/repository/ronde.hpp"
#include "db/repository/tournoi.hpp"
#include "db/unit_of_work.hpp"
#include "json/writer.hpp"
#include "models/datetime.hpp"
#include "models/tournoi.hpp"
#include "services/classement.hpp"
#include "services/match_.hpp"
#include "sql/pool.hpp"
#include "support/http_client.hpp"

namespace phase_finale_test {

using models::tournoi::StatutTournoi;
using test_support::HttpResponse;

// A seeded tournament: its id and its teams in the order of the standings (rank 1 first).
struct Tournoi {
  std::int64_t id = 0;
  std::vector<std::int64_t> classement;
};

// Writes tournaments into `dir`/data/tournoi.db, the file the server opens from `dir`.
class Graine {
 public:
  explicit Graine(const std::filesystem::path& dir)
      : pool_(db::init_database((dir / "data" / "tournoi.db").string())) {}
  ~Graine() { pool_->close(); }

  sql::Pool& pool() { return *pool_; }

  std::int64_t tournoi(StatutTournoi statut, std::int32_t nb_terrains) {
    models::tournoi::Tournoi t;
    t.nom = fmt::format("Tournoi {}", ++compteur_);
    t.sport = "volleyball";
    t.date_creation = models::datetime::DateTime::now_utc();
    t.statut = statut;
    t.nb_rondes = 3;
    t.nb_joueurs_par_equipe = 4;
    t.nb_terrains = nb_terrains;
    t.points_victoire = 3;
    t.points_defaite = 1;
    t.points_bye = 3;
    auto c = pool_->acquire();
    return db::repository::tournoi::creer(*c, t);
  }

  // Teams "Équipe {premier}" to "Équipe {premier + n - 1}".
  std::vector<std::int64_t> equipes(std::int64_t id_tournoi, int n, int premier = 1) {
    auto c = pool_->acquire();
    std::vector<std::int64_t> ids;
    for (int i = premier; i < premier + n; ++i) {
      ids.push_back(db::repository::equipe::creer(*c, id_tournoi, fmt::format("Équipe {:02}", i)));
    }
    return ids;
  }

  // A round in "en_attente", "en_cours" or "terminee", without matches.
  std::int64_t ronde(std::int64_t id_tournoi, std::int32_t numero, const std::string& statut) {
    auto c = pool_->acquire();
    const auto id = db::repository::ronde::creer(*c, id_tournoi, numero);
    if (statut != "en_attente") db::repository::ronde::mettre_a_jour_statut(*c, id, "en_cours");
    if (statut == "terminee") db::repository::ronde::mettre_a_jour_statut(*c, id, "terminee");
    return id;
  }

  // A tournament "en_cours" with n teams and its first Swiss round played: teams 1-2, 3-4 ...
  // with the first of each pair winning by a margin that shrinks pair after pair, and a bye for
  // the last team when n is odd. Scoring the last match closes the round.
  Tournoi suisse(int n, std::int32_t nb_terrains) {
    Tournoi t;
    t.id = tournoi(StatutTournoi::EnCours, nb_terrains);
    const auto ids = equipes(t.id, n);
    const auto id_ronde = ronde(t.id, 1, "en_cours");
    std::vector<std::int64_t> matchs;
    {
      auto c = pool_->acquire();
      for (int i = 0; i + 1 < n; i += 2) {
        matchs.push_back(db::repository::match_::creer(*c, id_ronde, ids[i], ids[i + 1],
                                                       std::nullopt, std::nullopt, std::nullopt));
      }
      if (n % 2 == 1) {
        db::repository::match_::creer(*c, id_ronde, ids[n - 1], std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt);
        db::repository::equipe::crediter_bye(*c, ids[n - 1], 3);
      }
    }
    for (std::size_t i = 0; i < matchs.size(); ++i) {
      db::write(*pool_, [&](sql::Connection& c) {
        services::match_::saisir_score(c, matchs[i], 25, 10 + static_cast<std::int32_t>(i));
      });
    }
    t.classement = classement(t.id);
    return t;
  }

  std::vector<std::int64_t> classement(std::int64_t id_tournoi) {
    auto c = pool_->acquire();
    std::vector<std::int64_t> ids;
    for (const auto& l : services::classement::calculer_par_tournoi(*c, id_tournoi)) {
      ids.push_back(l.id);
    }
    return ids;
  }

 private:
  std::shared_ptr<sql::Pool> pool_;
  int compteur_ = 0;
};

inline const test_support::Headers kJson = {{"Content-Type", "application/json"}};

inline HttpResponse post(std::uint16_t port, const std::string& cible, const std::string& corps) {
  return test_support::http_request(port, "POST", cible, kJson, corps);
}
inline HttpResponse post(std::uint16_t port, const std::string& cible) {
  return test_support::http_request(port, "POST", cible);
}
inline HttpResponse get(std::uint16_t port, const std::string& cible) {
  return test_support::http_request(port, "GET", cible);
}
inline json::Value corps(const HttpResponse& r) {
  return json::Value::parse(r.body);
}
// The JSON error body of an AppError answer.
inline std::string erreur(std::string_view variante, std::string_view prefixe,
                          std::string_view texte) {
  return fmt::format(R"({{"error":"{}","message":"{} : {}"}})", variante, prefixe, texte);
}

inline std::string creation(std::uint32_t nb_qualifies_haut, std::string_view mode = "classement") {
  return fmt::format(R"({{"nb_qualifies_haut":{},"mode_appariement":"{}"}})", nb_qualifies_haut,
                     mode);
}
inline std::string sets(const std::vector<std::uint32_t>& l1,
                        const std::vector<std::uint32_t>& l2) {
  return fmt::format(R"({{"score_sets_equipe_1":[{}],"score_sets_equipe_2":[{}]}})",
                     fmt::join(l1, ","), fmt::join(l2, ","));
}

// The bracket view as two tournaments seeded alike both show it: teams by their rank, every
// other id and the creation date left out.
inline json::Value normaliser(json::Value vue, const std::vector<std::int64_t>& classement) {
  auto rang = [&](const json::Value& id) -> json::Value {
    if (id.is_null()) return nullptr;
    for (std::size_t i = 0; i < classement.size(); ++i) {
      if (classement[i] == id.get<std::int64_t>()) return fmt::format("rang {}", i + 1);
    }
    return "inconnue";
  };
  vue["phase"].erase("id");
  vue["phase"].erase("id_tournoi");
  vue["phase"].erase("date_creation");
  for (const char* groupe : {"haut", "bas"}) {
    for (auto& entree : vue[groupe]["tours"]) {
      entree["tour"].erase("id");
      entree["tour"].erase("id_phase_finale");
      for (auto& m : entree["matchs"]) {
        m.erase("id");
        m.erase("id_tour");
        for (const char* cle : {"id_equipe_1", "id_equipe_2", "gagnant_id"}) m[cle] = rang(m[cle]);
      }
    }
  }
  return vue;
}

// Runs `requete(i)` for i in 0..n-1 on n threads released together; the answers by i.
template <class F>
std::vector<HttpResponse> ensemble(int n, F requete) {
  std::vector<HttpResponse> reponses(static_cast<std::size_t>(n));
  std::latch depart(n);
  std::vector<std::thread> fils;
  for (int i = 0; i < n; ++i) {
    fils.emplace_back([&, i] {
      depart.arrive_and_wait();
      try {
        reponses[static_cast<std::size_t>(i)] = requete(i);
      } catch (const std::exception& e) {
        reponses[static_cast<std::size_t>(i)].body = e.what();  // status 0
      }
    });
  }
  for (auto& f : fils) f.join();
  return reponses;
}

}  // namespace phase_finale_test
