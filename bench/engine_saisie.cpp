// One score entry (a correction, so that it can be repeated) on a database of 256 teams after
// five played rounds: the transaction, the undo and the credits, the full standings and the
// automatic-close check, as a referee's request pays for them.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/repository/equipe.hpp"
#include "db/repository/match_.hpp"
#include "db/repository/ronde.hpp"
#include "db/repository/tour.hpp"
#include "db/repository/tournoi.hpp"
#include "db/unit_of_work.hpp"
#include "models/datetime.hpp"
#include "models/tournoi.hpp"
#include "services/appariement.hpp"
#include "services/match_.hpp"

namespace {

// One score entry as a request makes it: one write unit.
services::match_::ResultatSaisie saisir(sql::Pool& pool, std::int64_t id, std::int32_t s1,
                                        std::int32_t s2) {
  return db::write(
      pool, [&](sql::Connection& c) { return services::match_::saisir_score(c, id, s1, s2); });
}

constexpr int kEquipes = 256;
constexpr int kRondesJouees = 5;

struct Base {
  std::filesystem::path dossier;
  std::shared_ptr<sql::Pool> pool;
  std::int64_t match_a_corriger = 0;

  ~Base() {
    pool.reset();
    std::error_code ec;
    std::filesystem::remove_all(dossier, ec);
  }
};

// Stores a round planned by the pairing and starts it; answers its match ids (bye excluded).
std::vector<std::int64_t> creer_ronde(sql::Connection& c, std::int64_t id_tournoi,
                                      std::int32_t numero) {
  auto plan = services::appariement::generer_appariements(
      db::repository::equipe::lister_par_tournoi(c, id_tournoi),
      db::repository::match_::lister_par_tournoi(c, id_tournoi), 8);
  const auto id_ronde = db::repository::ronde::creer(c, id_tournoi, numero);
  std::vector<std::int64_t> ids;
  for (const auto& t : plan.tours) {
    const auto id_tour =
        db::repository::tour::creer(c, id_ronde, static_cast<std::int32_t>(t.numero));
    for (const auto& m : t.matchs) {
      ids.push_back(db::repository::match_::creer(c, id_ronde, m.equipe_1, m.equipe_2, m.arbitre,
                                                  id_tour, m.terrain));
    }
  }
  db::repository::ronde::mettre_a_jour_statut(c, id_ronde, "en_cours");
  return ids;
}

Base& base() {
  static Base b = [] {
    Base b;
    b.dossier = std::filesystem::temp_directory_path() /
                ("korvane-bench-saisie-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(b.dossier);
    b.pool = db::init_database((b.dossier / "tournoi.db").string());
    std::int64_t id_tournoi = 0;
    {
      auto c = b.pool->acquire();
      models::tournoi::Tournoi t;
      t.nom = "Banc d'essai";
      t.sport = "volleyball";
      t.date_creation = models::datetime::DateTime::now_utc();
      t.statut = models::tournoi::StatutTournoi::EnCours;
      t.nb_rondes = kRondesJouees + 1;
      t.nb_joueurs_par_equipe = 4;
      t.nb_terrains = 8;
      t.points_victoire = 3;
      t.points_defaite = 1;
      t.points_bye = 3;
      id_tournoi = db::repository::tournoi::creer(*c, t);
      for (int i = 0; i < kEquipes; ++i) {
        db::repository::equipe::creer(*c, id_tournoi, "Equipe " + std::to_string(1000 + i));
      }
    }
    std::mt19937 gen(5);
    for (int r = 1; r <= kRondesJouees + 1; ++r) {
      std::vector<std::int64_t> ids;
      {
        auto c = b.pool->acquire();
        ids = creer_ronde(*c, id_tournoi, r);
      }
      // The last round stays open: its first match is the one corrected, the others wait.
      if (r == kRondesJouees + 1) {
        b.match_a_corriger = ids.front();
        saisir(*b.pool, ids.front(), 25, 20);
        break;
      }
      for (auto id : ids) {
        const auto s = static_cast<std::int32_t>(gen() % 24);
        saisir(*b.pool, id, 25, s);
      }
    }
    return b;
  }();
  return b;
}

void BM_SaisieScore(benchmark::State& state) {
  auto& b = base();
  bool bascule = false;
  for (auto _ : state) {
    bascule = !bascule;
    auto r = saisir(*b.pool, b.match_a_corriger, bascule ? 20 : 25, bascule ? 25 : 20);
    benchmark::DoNotOptimize(r.classement.data());
  }
}

}  // namespace

BENCHMARK(BM_SaisieScore)->Unit(benchmark::kMicrosecond);
