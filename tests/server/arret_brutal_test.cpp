// The server killed (SIGKILL) while referees enter and correct scores at once, then started
// again on the same database file, a few times at random moments: it starts, the file passes
// SQLite's integrity check, every team's totals equal a recomputation from the stored matches
// and byes, and every score answered 200 is stored (or replaced by an entry that may have
// come after it).

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "sql/connection.hpp"
#include "sql/row.hpp"
#include "sql/statement.hpp"
#include "support/files.hpp"
#include "support/korvane_server.hpp"
#include "support/temp_dir.hpp"
#include "support/verifications.hpp"
#include "support/wait.hpp"

namespace {

using test_support::ClientApi;
using test_support::EnvoiScore;
using test_support::RondeOuverte;
using Horloge = std::chrono::steady_clock;

constexpr int kArbitres = 8;
constexpr int kCoupures = 4;

// The round being played, shared by the referees. A match is entered for the first time with
// a small chance on each pick, so that a round lasts a few hundred requests and most of them
// correct scores already stored.
class RondeJouee {
 public:
  void ouvrir(RondeOuverte r) {
    std::lock_guard lock(mutex_);
    ronde_ = std::move(r);
    a_saisir_ = ronde_.matchs;
    saisis_.clear();
  }

  std::int64_t choisir(std::mt19937_64& alea) {
    std::lock_guard lock(mutex_);
    if (ronde_.matchs.empty()) return 0;
    if (!a_saisir_.empty() && (saisis_.empty() || alea() % 40 == 0)) {
      const std::size_t i = alea() % a_saisir_.size();
      const std::int64_t m = a_saisir_[i];
      a_saisir_.erase(a_saisir_.begin() + static_cast<std::ptrdiff_t>(i));
      saisis_.push_back(m);
      return m;
    }
    const auto& parmi = saisis_.empty() ? ronde_.matchs : saisis_;
    return parmi[alea() % parmi.size()];
  }

 private:
  std::mutex mutex_;
  RondeOuverte ronde_;
  std::vector<std::int64_t> a_saisir_;
  std::vector<std::int64_t> saisis_;
};

std::unique_ptr<test_support::KorvaneServer> demarrer(const test_support::TempDir& dossier) {
  test_support::KorvaneServer::Options options;
  // Warnings only: the console is kept in memory, and the load is what matters here.
  options.env = {{"KORVANE_WORKER_THREADS", "4"}, {"TOURNOI__LOGGING__LEVEL", "warn"}};
  return std::make_unique<test_support::KorvaneServer>(dossier.path(), options);
}

// The round to play after a restart: the running one, else the waiting one started, else the
// next one generated and started.
RondeOuverte reprendre(ClientApi& api, std::int64_t tournoi) {
  const auto rondes = api.exiger(200, "GET", fmt::format("/api/tournois/{}/rondes", tournoi));
  const nlohmann::json* derniere = nullptr;
  for (const auto& r : rondes["rondes"]) {
    if (!derniere || r["numero"] > (*derniere)["numero"]) derniere = &r;
  }
  if (!derniere || (*derniere)["statut"] == "terminee") {
    auto r = api.ouvrir_ronde_suivante(tournoi);
    if (!r) throw std::runtime_error("plus de ronde à jouer");
    return *r;
  }
  RondeOuverte r;
  r.id = (*derniere)["id"].get<std::int64_t>();
  r.numero = (*derniere)["numero"].get<std::int32_t>();
  if ((*derniere)["statut"] == "en_attente") {
    api.exiger(200, "PUT", fmt::format("/api/rondes/{}/demarrer", r.id));
  }
  const auto matchs = api.exiger(200, "GET", fmt::format("/api/rondes/{}/matchs", r.id));
  for (const auto& m : matchs["matchs"]) {
    if (!m["id_equipe_2"].is_null()) r.matchs.push_back(m["id"].get<std::int64_t>());
  }
  return r;
}

// Referees on the round until the server stops answering; what each of them sent. `acquittees`
// counts the scores answered 200.
std::vector<EnvoiScore> arbitrer(std::uint16_t port, std::int64_t tournoi, RondeJouee& ronde,
                                 std::atomic<bool>& coupe, std::atomic<int>& acquittees,
                                 unsigned graine) {
  ClientApi api(port);
  std::mt19937_64 alea(graine);
  std::vector<EnvoiScore> envoyees;
  while (!coupe) {
    const std::int64_t match = ronde.choisir(alea);
    if (match == 0) break;
    const auto perdant = static_cast<std::int32_t>(alea() % 24);
    const bool gagne_1 = alea() % 2 == 0;
    EnvoiScore s{match, gagne_1 ? 25 : perdant, gagne_1 ? perdant : 25, Horloge::now(), {}, 0};
    auto a = api.score(s.match, s.s1, s.s2);
    s.status = a.status;
    if (a.status != 0) s.reponse = Horloge::now();
    if (a.status == 200) ++acquittees;
    envoyees.push_back(s);
    if (a.status == 0) break;  // killed
    if (a.status == 200 && a.json()["ronde_cloturee"].get<bool>()) {
      if (auto suivante = api.ouvrir_ronde_suivante(tournoi)) {
        ronde.ouvrir(std::move(*suivante));
      }
    }
  }
  return envoyees;
}

std::string integrite(const std::filesystem::path& base) {
  sql::Connection c(base.string());
  sql::Statement s(c, "PRAGMA integrity_check");
  std::string r;
  while (s.step()) r += s.row().get_at<std::string>(0);
  return r;
}

TEST(ArretBrutal, RienDePerduNiCompteDeuxFois) {
  const unsigned graine = std::random_device{}();
  SCOPED_TRACE(fmt::format("graine {}", graine));
  std::mt19937_64 alea(graine);

  test_support::TempDir dossier;
  test_support::write_file(dossier / "static/html/index.html", "<h1>Korvane</h1>");
  auto serveur = demarrer(dossier);
  ASSERT_TRUE(serveur->process().running());
  std::int64_t tournoi = 0;
  {
    ClientApi api(serveur->port());
    tournoi = api.lancer_tournoi({.nb_equipes = 33, .nb_terrains = 4, .nb_rondes = 20}).id;
  }

  std::vector<EnvoiScore> journal;
  std::size_t sans_reponse = 0;
  for (int coupure = 0; coupure < kCoupures; ++coupure) {
    SCOPED_TRACE(fmt::format("coupure {}", coupure + 1));
    RondeJouee ronde;
    {
      ClientApi api(serveur->port());
      ronde.ouvrir(reprendre(api, tournoi));
    }
    std::atomic<bool> coupe{false};
    std::atomic<int> acquittees_ici{0};
    std::vector<std::vector<EnvoiScore>> envoyees(kArbitres);
    std::vector<std::thread> arbitres;
    for (int i = 0; i < kArbitres; ++i) {
      arbitres.emplace_back([&, i, g = static_cast<unsigned>(alea())] {
        envoyees[static_cast<std::size_t>(i)] =
            arbitrer(serveur->port(), tournoi, ronde, coupe, acquittees_ici, g);
      });
    }
    // A random moment once the referees are at work: however slowly a busy machine lets them
    // start, something was acknowledged before the kill.
    EXPECT_TRUE(test_support::wait_until([&] { return acquittees_ici > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + alea() % 500));
    serveur->process().send_signal(SIGKILL);
    ASSERT_TRUE(serveur->process().wait(std::chrono::seconds(30)).has_value());
    const auto tue = Horloge::now();
    coupe = true;
    for (auto& t : arbitres) t.join();
    for (const auto& e : envoyees) {
      for (auto s : e) {
        if (!s.reponse) {
          s.coupure = tue;
          ++sans_reponse;
        }
        journal.push_back(s);
      }
    }

    serveur = demarrer(dossier);
    ASSERT_TRUE(serveur->process().running()) << serveur->process().err();
    EXPECT_EQ(integrite(dossier / "data/tournoi.db"), "ok");
    ClientApi api(serveur->port());
    EXPECT_EQ(test_support::verifier_totaux(api, tournoi), std::vector<std::string>{});
    EXPECT_EQ(test_support::verifier_acquittees(journal, test_support::lire_matchs(api, tournoi)),
              std::vector<std::string>{});
  }
  std::size_t acquittees = 0;
  for (const auto& s : journal) acquittees += s.status == 200;
  // The run must have scored something for its checks to mean anything.
  EXPECT_GT(acquittees, 0u);
  RecordProperty("saisies_acquittees", static_cast<int>(acquittees));
  RecordProperty("saisies_sans_reponse", static_cast<int>(sans_reponse));
}

}  // namespace
