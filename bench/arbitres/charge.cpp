#include "charge.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace bench::arbitres {

namespace {

using Horloge = std::chrono::steady_clock;
using test_support::Appel;
using test_support::ClientApi;
using test_support::RondeOuverte;

// The running round as the referees know it from their answers.
class Terrain {
 public:
  Terrain(RondeOuverte ronde, Horloge::duration par_ronde) : par_ronde_(par_ronde) {
    ouvrir(std::move(ronde));
  }

  struct Choix {
    std::int64_t match;
    bool entree;
  };

  Choix choisir(std::mt19937_64& alea) {
    std::lock_guard lock(mutex_);
    const auto ecoule = Horloge::now() - debut_;
    const auto total = static_cast<double>(ronde_.matchs.size());
    const auto permises = static_cast<std::size_t>(total * ecoule / par_ronde_) + 1;
    if (!en_attente_.empty() && (saisis_.empty() || distribuees_ < permises)) {
      const std::size_t i = alea() % en_attente_.size();
      const std::int64_t match = en_attente_[i];
      en_attente_[i] = en_attente_.back();
      en_attente_.pop_back();
      ++distribuees_;
      return {match, true};
    }
    const auto& parmi = saisis_.empty() ? ronde_.matchs : saisis_;
    return {parmi[alea() % parmi.size()], false};
  }

  void saisi(std::int64_t match, bool entree) {
    std::lock_guard lock(mutex_);
    if (entree &&
        std::find(ronde_.matchs.begin(), ronde_.matchs.end(), match) != ronde_.matchs.end()) {
      saisis_.push_back(match);
    }
  }

  void ouvrir(RondeOuverte ronde) {
    std::lock_guard lock(mutex_);
    ronde_ = std::move(ronde);
    en_attente_ = ronde_.matchs;
    saisis_.clear();
    distribuees_ = 0;
    debut_ = Horloge::now();
  }

 private:
  std::mutex mutex_;
  Horloge::duration par_ronde_;
  RondeOuverte ronde_;
  std::vector<std::int64_t> en_attente_;
  std::vector<std::int64_t> saisis_;
  std::size_t distribuees_ = 0;
  Horloge::time_point debut_;
};

// What one client thread gathers, merged at the end.
struct Releve {
  std::vector<Mesure> mesures;
  std::vector<test_support::Saisie> saisies;
  std::size_t premieres = 0, corrections = 0, cloturees = 0, ouvertes = 0, evenements = 0;
};

struct Partage {
  std::uint16_t port;
  std::int64_t tournoi;
  Terrain terrain;
  std::atomic<bool> fin{false};
  std::atomic<std::int64_t> derniere_reponse{0};  // steady ticks of the last answer
  std::atomic<int> actifs{0};                     // client threads still running

  void repondu() { derniere_reponse = Horloge::now().time_since_epoch().count(); }
};

std::uint32_t micros(Horloge::duration d) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

// A call measured as `genre`.
Appel mesurer(Partage& p, Releve& r, Genre genre, ClientApi& api, std::string_view methode,
              const std::string& cible, std::string_view corps = {}) {
  const auto debut = Horloge::now();
  Appel a = api.appel(methode, cible, corps);
  r.mesures.push_back({genre, a.status, micros(Horloge::now() - debut)});
  p.repondu();
  return a;
}

// The organiser's part, done by the referee whose entry closed the round.
void ronde_suivante(Partage& p, Releve& r, ClientApi& api) {
  const std::string chemin = "/api/tournois/" + std::to_string(p.tournoi);
  Appel g = mesurer(p, r, Genre::Organisation, api, "POST", chemin + "/rondes/suivante");
  if (g.status != 201) return;  // the last round was played
  ++r.evenements;
  RondeOuverte ronde;
  ronde.id = g.corps["ronde"]["id"].get<std::int64_t>();
  ronde.numero = g.corps["ronde"]["numero"].get<std::int32_t>();
  for (const auto& m : g.corps["matchs"]) {
    if (!m["id_equipe_2"].is_null()) ronde.matchs.push_back(m["id"].get<std::int64_t>());
  }
  Appel d = mesurer(p, r, Genre::Organisation, api, "PUT",
                    "/api/rondes/" + std::to_string(ronde.id) + "/demarrer");
  if (d.status != 200) return;
  ++r.evenements;
  ++r.ouvertes;
  p.terrain.ouvrir(std::move(ronde));
}

void arbitre(Partage& p, Releve& r, unsigned graine) {
  ClientApi api(p.port);
  std::mt19937_64 alea(graine);
  while (!p.fin) {
    const auto choix = p.terrain.choisir(alea);
    // Volleyball-like scores, never a tie: the winner reaches 25.
    const auto perdant = static_cast<std::int32_t>(alea() % 24);
    const bool gagne_1 = alea() % 2 == 0;
    const std::int32_t s1 = gagne_1 ? 25 : perdant, s2 = gagne_1 ? perdant : 25;
    test_support::Saisie s{choix.match, s1, s2, Horloge::now(), std::nullopt, 0};
    Appel a = mesurer(p, r, Genre::Score, api, "PUT",
                      "/api/matchs/" + std::to_string(choix.match) + "/score",
                      R"({"score_equipe_1":)" + std::to_string(s1) + R"(,"score_equipe_2":)" +
                          std::to_string(s2) + "}");
    s.status = a.status;
    if (a.status != 0) s.reponse = Horloge::now();
    r.saisies.push_back(s);
    if (a.status != 200) continue;
    ++r.evenements;
    p.terrain.saisi(choix.match, choix.entree);
    (a.corps["est_correction"].get<bool>() ? r.corrections : r.premieres) += 1;
    if (a.corps["ronde_cloturee"].get<bool>()) {
      ++r.cloturees;
      ronde_suivante(p, r, api);
    }
  }
}

void lecteur(Partage& p, Releve& r) {
  ClientApi api(p.port);
  const std::string cible = "/api/tournois/" + std::to_string(p.tournoi) + "/classement";
  while (!p.fin) mesurer(p, r, Genre::Classement, api, "GET", cible);
}

}  // namespace

Bilan charger(std::uint16_t port, const test_support::TournoiLance& tournoi,
              const OptionsCharge& options, const std::function<void()>& tuer) {
  const auto par_ronde = options.duree / std::max(1, tournoi.nb_rondes - tournoi.ronde.numero + 1);
  Partage p{port, tournoi.id, Terrain(tournoi.ronde, par_ronde), {}, {}, {}};
  p.repondu();

  const int n = options.arbitres + options.lecteurs;
  p.actifs = n;
  std::vector<Releve> releves(static_cast<std::size_t>(n));
  const auto debut = Horloge::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    auto& r = releves[static_cast<std::size_t>(i)];
    if (i < options.arbitres) {
      threads.emplace_back([&p, &r, graine = options.graine * 1000u + static_cast<unsigned>(i)] {
        arbitre(p, r, graine);
        --p.actifs;
      });
    } else {
      threads.emplace_back([&p, &r] {
        lecteur(p, r);
        --p.actifs;
      });
    }
  }

  Bilan bilan;
  const auto fin = debut + options.duree;
  while (p.actifs > 0) {
    if (Horloge::now() >= fin) p.fin = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto silence =
        Horloge::now() - Horloge::time_point(Horloge::duration(p.derniere_reponse.load()));
    if (silence > options.blocage) {
      bilan.bloque = true;
      p.fin = true;
      tuer();
      break;
    }
  }
  p.fin = true;
  for (auto& t : threads) t.join();
  bilan.duree = Horloge::now() - debut;

  for (auto& r : releves) {
    bilan.mesures.insert(bilan.mesures.end(), r.mesures.begin(), r.mesures.end());
    bilan.saisies.insert(bilan.saisies.end(), r.saisies.begin(), r.saisies.end());
    bilan.premieres += r.premieres;
    bilan.corrections += r.corrections;
    bilan.rondes_cloturees += r.cloturees;
    bilan.rondes_ouvertes += r.ouvertes;
    bilan.evenements_attendus += r.evenements;
  }
  return bilan;
}

}  // namespace bench::arbitres
