/*
 * Each Base builder takes its own pooled connection and writes through a repository directly. The
 * requete wrappers run one engine operation through db::write or db::read, stamped with the
 * current UTC time where the operation takes one. Journal records log events in memory from its
 * construction until its destruction, for later assertions. attendre_erreur checks the kind and
 * payload of a thrown AppError.
 */
#pragma once

// A temporary database file with the schema, and builders of tournaments, teams, rounds,
// waves and matches through the repositories, for the engine tests that touch the database.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/repository/equipe.hpp"
#include "db/repository/match_.hpp"
#include "db/repository/ronde.hpp"
#include "db/repository/tour.hpp"
#include "db/repository/tournoi.hpp"
#include "db/unit_of_work.hpp"
#include "logging/pipeline.hpp"
#include "models/app_error.hpp"
#include "models/datetime.hpp"
#include "models/tournoi.hpp"
#include "services/match_.hpp"
#include "services/ronde.hpp"
#include "services/tour.hpp"
#include "sql/pool.hpp"
#include "sql/statement.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace services_test {

// Runs `f` and checks that it throws the AppError of that kind and text.
inline void attendre_erreur(const std::function<void()>& f, models::AppError::Kind kind,
                            const std::string& texte) {
  // Anything thrown that is not a models::AppError propagates out of this helper, so the test
  // errors instead of recording a failed expectation.
  try {
    f();
    ADD_FAILURE() << "aucune erreur, attendu " << texte;
  } catch (const models::AppError& e) {
    EXPECT_EQ(e.kind(), kind);
    EXPECT_EQ(e.payload(), texte);
  }
}

// The engine's operations inside the unit of work a request opens for them.
namespace requete {

inline services::match_::ResultatSaisie saisir_score(sql::Pool& pool, std::int64_t id,
                                                     std::int32_t s1, std::int32_t s2) {
  // The lambda receives the connection db::write provides, and its return value is passed back to
  // the caller.
  return db::write(
      pool, [&](sql::Connection& c) { return services::match_::saisir_score(c, id, s1, s2); });
}
inline models::ronde::Ronde mettre_en_pause(sql::Pool& pool, std::int64_t id) {
  return db::write(pool, [&](sql::Connection& c) {
    // The time is read with now_utc when the wrapper runs, not fixed by the test.
    return services::ronde::mettre_en_pause(c, id, models::datetime::DateTime::now_utc());
  });
}
inline models::ronde::Ronde reprendre(sql::Pool& pool, std::int64_t id) {
  return db::write(pool, [&](sql::Connection& c) {
    return services::ronde::reprendre(c, id, models::datetime::DateTime::now_utc());
  });
}
inline void clore_pause_en_cours(sql::Pool& pool, const models::ronde::Ronde& ronde) {
  db::write(pool, [&](sql::Connection& c) {
    services::ronde::clore_pause_en_cours(c, ronde, models::datetime::DateTime::now_utc());
  });
}
inline bool cloturer_si_complet(sql::Pool& pool, std::int64_t id) {
  return db::write(pool, [&](sql::Connection& c) {
    return services::ronde::cloturer_si_complet(c, id, models::datetime::DateTime::now_utc());
  });
}
inline std::vector<services::tour::TourAvecMatchs> lister_tours_avec_matchs(sql::Pool& pool,
                                                                            std::int64_t id) {
  // Read-only operations go through db::read; the wrappers that change state use db::write.
  return db::read(
      pool, [&](sql::Connection& c) { return services::ronde::lister_tours_avec_matchs(c, id); });
}
inline std::optional<services::tour::TourAvecMatchs> get_tour_avec_matchs(sql::Pool& pool,
                                                                          std::int64_t id) {
  return db::read(pool,
                  [&](sql::Connection& c) { return services::tour::get_tour_avec_matchs(c, id); });
}
inline std::optional<models::match_::MatchAvecEquipes> obtenir_match_avec_equipes(sql::Pool& pool,
                                                                                  std::int64_t id) {
  return db::read(pool, [&](sql::Connection& c) {
    return services::match_::obtenir_match_avec_equipes(c, id);
  });
}

}  // namespace requete

class Base {
 public:
  // dir_ is declared before pool_, so it is built first and its path exists when init_database
  // runs; pool_ is destroyed before dir_. Keep that member order.
  Base() : pool_(db::init_database((dir_ / "tournoi.db").string())) {}

  sql::Pool& pool() { return *pool_; }
  // Shares ownership of the pool for code that must keep it alive past a borrowed reference.
  std::shared_ptr<sql::Pool> pool_partage() { return pool_; }

  // Creates an in-progress tournament with fixed settings: 5 rounds, 4 players per team, 2 courts.
  // Only the three point values vary, defaulting to 3 per win, 1 per loss and 3 per bye.
  std::int64_t tournoi(std::int32_t points_victoire = 3, std::int32_t points_defaite = 1,
                       std::int32_t points_bye = 3) {
    models::tournoi::Tournoi t;
    t.nom = "Tournoi d'essai";
    t.sport = "volleyball";
    t.date_creation = models::datetime::DateTime::now_utc();
    t.statut = models::tournoi::StatutTournoi::EnCours;
    t.nb_rondes = 5;
    t.nb_joueurs_par_equipe = 4;
    t.nb_terrains = 2;
    t.points_victoire = points_victoire;
    t.points_defaite = points_defaite;
    t.points_bye = points_bye;
    auto c = pool_->acquire();
    return db::repository::tournoi::creer(*c, t);
  }

  std::int64_t equipe(std::int64_t id_tournoi, const std::string& nom) {
    auto c = pool_->acquire();
    return db::repository::equipe::creer(*c, id_tournoi, nom);
  }

  // A round in the given status ("en_attente", "en_cours" or "terminee").
  std::int64_t ronde(std::int64_t id_tournoi, std::int32_t numero,
                     const std::string& statut = "en_cours") {
    auto c = pool_->acquire();
    const std::int64_t id = db::repository::ronde::creer(*c, id_tournoi, numero);
    // For "en_attente" the freshly created round is left untouched; "terminee" is reached through
    // "en_cours" first, and any other status is set directly.
    if (statut == "terminee") db::repository::ronde::mettre_a_jour_statut(*c, id, "en_cours");
    if (statut != "en_attente") db::repository::ronde::mettre_a_jour_statut(*c, id, statut);
    return id;
  }

  std::int64_t tour(std::int64_t id_ronde, std::int32_t numero) {
    auto c = pool_->acquire();
    return db::repository::tour::creer(*c, id_ronde, numero);
  }

  std::int64_t match(std::int64_t id_ronde, std::int64_t e1, std::optional<std::int64_t> e2,
                     std::optional<std::int64_t> id_tour = std::nullopt,
                     std::optional<std::int32_t> terrain = std::nullopt,
                     std::optional<std::int64_t> arbitre = std::nullopt) {
    auto c = pool_->acquire();
    // The repository takes the referee before the tour and court; this builder puts all three
    // optionals last so they can be left out.
    return db::repository::match_::creer(*c, id_ronde, e1, e2, arbitre, id_tour, terrain);
  }

  // Runs one statement with integer parameters (test set-up beyond the repositories).
  void executer(const std::string& sql, const std::vector<std::int64_t>& params = {}) {
    auto c = pool_->acquire();
    sql::Statement s(*c, sql);
    // Parameters bind to positions 1, 2, ... in order, and only as 64-bit integers.
    for (std::size_t i = 0; i < params.size(); ++i) s.bind(static_cast<int>(i + 1), params[i]);
    s.execute();
  }

  models::equipe::Equipe lire_equipe(std::int64_t id) {
    auto c = pool_->acquire();
    // value() throws std::bad_optional_access when no row has that id.
    return db::repository::equipe::trouver_par_id(*c, id).value();
  }
  models::ronde::Ronde lire_ronde(std::int64_t id) {
    auto c = pool_->acquire();
    return db::repository::ronde::trouver_par_id(*c, id).value();
  }
  models::match_::Match lire_match(std::int64_t id) {
    auto c = pool_->acquire();
    return db::repository::match_::trouver_par_id(*c, id).value();
  }

 private:
  test_support::TempDir dir_;
  std::shared_ptr<sql::Pool> pool_;
};

// Keeps the lines the engine logs while it lives (INFO and above of the system's targets).
class Journal {
 public:
  struct Ligne {
    logging::Level niveau;
    std::string cible;
    std::string message;
    std::vector<std::pair<std::string, std::string>> champs;  // name, formatted value
  };

  // The pipeline owns the layer by shared pointer, but the layer refers back to this Journal by
  // reference, so the Journal must outlive the installation; the destructor uninstalls it.
  explicit Journal(std::string_view filtre = "korvane=info") {
    auto couche = std::make_shared<Couche>(*this);
    logging::Pipeline p;
    p.filter = logging::Filter::parse(filtre);
    p.layers.push_back(couche);
    logging::install(std::move(p));
  }
  ~Journal() { logging::uninstall(); }

  // Returns a copy taken under the lock, so callers can iterate while events keep arriving.
  std::vector<Ligne> lignes() const {
    std::lock_guard lock(mutex_);
    return lignes_;
  }
  // Keeps only lines whose target equals cible exactly, in arrival order.
  std::vector<Ligne> de(std::string_view cible) const {
    std::vector<Ligne> r;
    for (auto& l : lignes())
      if (l.cible == cible) r.push_back(l);
    return r;
  }

 private:
  class Couche : public logging::Layer {
   public:
    explicit Couche(Journal& j) : j_(j) {}
    void on_event(const logging::Event& e) override {
      // Target and message are copied into owned strings, and each field value is rendered to
      // text, so assertions compare plain strings.
      Ligne l{e.level, std::string(e.target), std::string(e.message), {}};
      for (const auto& f : e.fields) {
        std::string v;
        logging::format_value(v, f.value);
        l.champs.emplace_back(f.name, v);
      }
      // Only the push is locked; formatting happens before it, outside the lock.
      std::lock_guard lock(j_.mutex_);
      j_.lignes_.push_back(std::move(l));
    }

   private:
    Journal& j_;
  };

  // mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Ligne> lignes_;
};

}  // namespace services_test
