// Events of changes that race, over the real server: a WebSocket listener receives them in the
// order their changes were stored, whatever thread stored them. The order of the commits is
// read back from what was stored (ids, statuses), never from timing.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/api.hpp"
#include "support/ecoute.hpp"
#include "support/korvane_server.hpp"
#include "support/serveur.hpp"
#include "support/wait.hpp"

namespace {

using Json = nlohmann::json;

// Where each expected text stands in the order of the commits; texts of changes whose commits
// may come in any order among themselves share a place.
using Rangs = std::map<std::string, std::size_t>;

// Every text `ecoute` receives is expected, none comes before one of an earlier place, and
// all come, less those the server says it dropped.
void verifier_ordre(const test_support::Ecoute& ecoute, const test_support::KorvaneServer& serveur,
                    const Rangs& rangs) {
  const auto perdus = [&] { return test_support::retards(serveur.console()).perdus; };
  EXPECT_TRUE(test_support::wait_until([&] {
    return ecoute.nb_recus() + perdus() >= rangs.size();
  })) << "événements reçus : "
      << ecoute.nb_recus() << ", perdus : " << perdus() << ", attendus : " << rangs.size();
  const std::vector<std::string> recus = ecoute.recus();
  EXPECT_EQ(recus.size() + perdus(), rangs.size());
  std::size_t dernier = 0;
  for (std::size_t i = 0; i < recus.size(); ++i) {
    const auto rang = rangs.find(recus[i]);
    ASSERT_NE(rang, rangs.end()) << "texte inattendu : " << recus[i];
    if (rang->second < dernier) {
      std::string contexte;
      for (std::size_t j = i >= 3 ? i - 3 : 0; j < std::min(recus.size(), i + 4); ++j) {
        contexte += fmt::format("\n  {}{}", j == i ? "> " : "  ", recus[j]);
      }
      FAIL() << "reçu hors de l'ordre des validations, texte n°" << i << " :" << contexte;
    }
    dernier = rang->second;
  }
}

// The server (with a few worker threads, so that requests really run side by side) and a
// listener subscribed before any change.
class OrdreEvenements : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(serveur.process().running()) << serveur.process().err();
    ecoute_.emplace(serveur);
  }

  void verifier_ordre(const Rangs& rangs) { ::verifier_ordre(*ecoute_, serveur, rangs); }

  test_support::Serveur serveur;

 private:
  std::optional<test_support::Ecoute> ecoute_;
};

TEST_F(OrdreEvenements, ClosingATournamentAndCreatingTheNextAreAnnouncedInCommitOrder) {
  // Every thread tries to create a tournament; the one that succeeds takes it through its
  // whole life (teams, start, close) while the others keep trying. It closes it only once each
  // of the others has been refused by it: they are all creating as the close goes. Tournaments
  // follow one another until enough creations met a close (sent before the close was answered,
  // accepted once it was stored), within the wait limit.
  constexpr int kFils = 8;
  constexpr int kTournoisMin = 40;
  constexpr int kTournoisMax = 400;
  constexpr int kRencontresMin = 10;
  constexpr int kEssaisMax = 2000000;
  const auto limite = std::chrono::steady_clock::now() + test_support::kWaitLimit;
  std::atomic<int> crees = 0;
  std::atomic<int> essais = 0;
  std::atomic<int> clotures_repondues = 0;
  // Creations accepted while the close before them was still unanswered.
  std::atomic<int> rencontres = 0;
  // Closes sent once every other thread had been refused by the tournament closed.
  std::atomic<int> clotures_disputees = 0;
  std::atomic<int> refus_total = 0;
  // Per thread: how many tournaments were counted when it sent its last refused creation. The
  // k-th tournament is active from its count until its owner closes it, so a thread whose
  // number reached k while the owner waits was refused by that one.
  std::vector<std::atomic<int>> refuse_par(kFils);
  std::vector<std::atomic<bool>> fini(kFils);
  // Set by the owner of the last tournament before it closes it (nobody creates another), and
  // on a fault.
  std::atomic<bool> termine = false;
  std::mutex mutex;
  std::vector<std::string> fautes;
  const auto en_faute = [&] {
    std::lock_guard lock(mutex);
    return !fautes.empty();
  };
  const auto assez = [&] {
    return crees >= kTournoisMax || std::chrono::steady_clock::now() >= limite ||
           (crees >= kTournoisMin && rencontres >= kRencontresMin);
  };
  // Whether every thread but `f` has been refused by the `k`-th tournament (from 1), or ended.
  const auto tous_refuses = [&](int f, int k, bool& disputee) {
    disputee = true;
    for (int g = 0; g < kFils; ++g) {
      if (g == f || refuse_par[g] >= k) continue;
      if (!fini[g] && !en_faute()) return false;
      disputee = false;
    }
    return true;
  };
  const auto autres_finis = [&](int f) {
    for (int g = 0; g < kFils; ++g) {
      if (g != f && !fini[g]) return false;
    }
    return true;
  };
  std::vector<std::thread> fils;
  for (int f = 0; f < kFils; ++f) {
    fils.emplace_back([&, f] {
      try {
        test_support::ClientApi client(serveur.port());
        while (!termine && essais++ < kEssaisMax) {
          const int vus = crees.load();
          const int repondues = clotures_repondues.load();
          auto r =
              client.post("/api/tournois", fmt::format(R"({{"nom":"Coupe {}","nb_rondes":1}})", f));
          if (r.status == 409) {
            ++refus_total;
            refuse_par[f] = vus;
            continue;
          }
          if (r.status != 201) throw std::runtime_error("création : " + r.body);
          const int k = ++crees;
          if (repondues < k - 1) ++rencontres;
          const auto id = r.json().at("id").get<std::int64_t>();
          for (int e = 0; e < 4; ++e) client.inscrire(id, fmt::format("Équipe {}", e));
          client.exiger(200, "PUT", fmt::format("/api/tournois/{}/demarrer", id));
          bool disputee = false;
          if (assez()) {
            // The others' creations in flight are refused before the close.
            termine = true;
            test_support::wait_until([&] { return autres_finis(f); });
          } else if (!test_support::wait_until([&] { return tous_refuses(f, k, disputee); })) {
            throw std::runtime_error(
                fmt::format("tournoi n°{} : les autres fils n'ont pas tous été refusés en {} s", k,
                            test_support::kWaitLimit.count() / 1000));
          } else if (disputee) {
            ++clotures_disputees;
          }
          client.cloturer_tournoi(id);
          ++clotures_repondues;
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        fautes.push_back(e.what());
        termine = true;
      }
      fini[f] = true;
    });
  }
  for (auto& t : fils) t.join();
  ASSERT_TRUE(fautes.empty()) << fautes.front();
  // All but the last close raced the creations of the other threads, and some of those
  // creations came in right behind a close, before its answer.
  EXPECT_EQ(clotures_disputees, crees - 1)
      << "fermetures envoyées pendant que tous les autres fils créaient, sur " << crees
      << " tournois (" << refus_total << " créations refusées)";
  EXPECT_GE(rencontres, kRencontresMin)
      << "créations acceptées avant la réponse à la clôture qui les précède, sur " << crees
      << " tournois";

  // Commit order: creations by id, each tournament created, started and closed before the
  // next one could be created.
  const Json tournois = serveur.exiger(200, "GET", "/api/tournois").at("tournois");
  std::vector<std::int64_t> ids;
  for (const auto& t : tournois) {
    EXPECT_EQ(t.at("statut"), "archive") << t;
    ids.push_back(t.at("id").get<std::int64_t>());
  }
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(crees.load()));
  std::sort(ids.begin(), ids.end());
  Rangs rangs;
  for (const std::int64_t id : ids) {
    for (const char* type : {"tournoi_cree", "tournoi_demarre", "tournoi_cloture"}) {
      rangs.emplace(test_support::evenement(type, id), rangs.size());
    }
  }
  verifier_ordre(rangs);
}

TEST_F(OrdreEvenements, StartingARoundIsAnnouncedBeforeTheScoresItLetIn) {
  // Eight teams on four courts: four matches per round, in one wave, no bye.
  constexpr int kTournois = 4;
  constexpr int kRondes = 4;
  constexpr int kMatchs = 4;
  constexpr int kEssaisMax = 100000;
  // Per tournament: created, started, then per round: generated, started, its scores (in an
  // order of their own); closed.
  Rangs rangs;
  std::size_t rang = 0;
  for (int t = 0; t < kTournois; ++t) {
    const auto tournoi = serveur.creer_tournoi(fmt::format(
        R"({{"nom":"Coupe {}","nb_rondes":{},"nb_terrains":{}}})", t, kRondes, kMatchs));
    rangs.emplace(test_support::evenement("tournoi_cree", tournoi), rang++);
    for (int e = 0; e < 2 * kMatchs; ++e) serveur.inscrire(tournoi, fmt::format("Équipe {}", e));
    serveur.exiger(200, "PUT", fmt::format("/api/tournois/{}/demarrer", tournoi));
    rangs.emplace(test_support::evenement("tournoi_demarre", tournoi), rang++);

    for (int n = 1; n <= kRondes; ++n) {
      const Json generee =
          serveur.exiger(201, "POST", fmt::format("/api/tournois/{}/rondes/suivante", tournoi));
      const auto ronde = generee.at("ronde").at("id").get<std::int64_t>();
      ASSERT_EQ(generee.at("matchs").size(), static_cast<std::size_t>(kMatchs)) << generee;

      // Referees keep sending the scores of the round's matches, refused while it waits; the
      // round is started while they do, so the first accepted score races the start.
      std::vector<std::atomic<int>> refus(kMatchs);
      std::atomic<int> essais = 0;
      std::vector<std::string> fautes(kMatchs);
      std::vector<std::thread> arbitres;
      std::vector<std::string> scores;
      for (const auto& m : generee.at("matchs")) {
        const auto match = m.at("id").get<std::int64_t>();
        scores.push_back(
            fmt::format(R"({{"data":{{"est_correction":false,"id_tournoi":{},"match_id":{},)"
                        R"("score_equipe_1":25,"score_equipe_2":20}},"type":"score_mis_a_jour"}})",
                        tournoi, match));
        arbitres.emplace_back([&, match, i = arbitres.size()] {
          try {
            test_support::ClientApi arbitre(serveur.port());
            while (essais++ < kEssaisMax) {
              const auto s = arbitre.score(match, 25, 20);
              if (s.status == 200) return;
              if (s.status != 422) throw std::runtime_error(s.body);
              ++refus[i];
            }
            throw std::runtime_error("jamais accepté");
          } catch (const std::exception& e) {
            fautes[i] = e.what();
          }
        });
      }
      // Every referee refused once: each is sending while the round is started.
      const auto tous_refuses = [&] {
        return std::all_of(refus.begin(), refus.end(), [](const auto& n) { return n > 0; });
      };
      const bool course = test_support::wait_until(tous_refuses);
      const auto r = serveur.put(fmt::format("/api/rondes/{}/demarrer", ronde));
      for (auto& a : arbitres) a.join();
      ASSERT_TRUE(course) << "ronde " << n << " : un arbitre n'a jamais été refusé avant le départ";
      ASSERT_EQ(r.status, 200u) << r.body;
      for (const auto& f : fautes) ASSERT_EQ(f, "");

      rangs.emplace(fmt::format(R"({{"data":{{"numero":{},"ronde_id":{},"tournoi_id":{}}},)"
                                R"("type":"ronde_generee"}})",
                                n, ronde, tournoi),
                    rang++);
      rangs.emplace(fmt::format(R"({{"data":{{"ronde_id":{},"tournoi_id":{}}},)"
                                R"("type":"ronde_demarree"}})",
                                ronde, tournoi),
                    rang++);
      for (const auto& texte : scores) rangs.emplace(texte, rang);
      ++rang;
    }
    // Every score stored, each round closed by its last one.
    const Json rondes = serveur.exiger(200, "GET", fmt::format("/api/tournois/{}/rondes", tournoi));
    for (const auto& ronde : rondes.at("rondes")) EXPECT_EQ(ronde.at("statut"), "terminee");
    serveur.cloturer_tournoi(tournoi);
    rangs.emplace(test_support::evenement("tournoi_cloture", tournoi), rang++);
  }
  verifier_ordre(rangs);
}

}  // namespace
