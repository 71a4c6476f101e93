// Every change of the API, through its route in this process: what it announces (its log line,
// its event) goes out once the change is stored and its write turn has passed on, in the order
// of the commits, and a failure there is logged, never answered: the stored change keeps its
// success answer.
//
// The event is made to fail by a hub subscriber whose wake-up throws (it is called from the
// publishing thread); the log line is looked at from the logging pipeline, on the handler's
// thread.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "api/app_state.hpp"
#include "api/changement.hpp"
#include "api/routeur.hpp"
#include "config/app_config.hpp"
#include "db/database.hpp"
#include "db/unit_of_work.hpp"
#include "http/request.hpp"
#include "json/writer.hpp"
#include "logging/logging.hpp"
#include "logging/pipeline.hpp"
#include "models/response.hpp"
#include "sql/pool.hpp"
#include "sql/statement.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/queued_writers.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "ws/hub.hpp"

namespace {

constexpr std::string_view kAnnonceImpossible =
    "korvane::db: Annonce impossible après validation de la modification : abonné en panne";

// What a thread that announces sees of its change.
struct Constat {
  bool tour_tenu = false;  // the thread still holds the pool's write turn
  std::int64_t lu = -1;    // what another connection reads of the change
};

// Every line of the pipeline; at the handler line it is told to watch, what the change looks
// like from there.
class Observateur : public logging_test::CaptureLayer {
 public:
  explicit Observateur(std::function<Constat()> constater) : constater_(std::move(constater)) {}

  void on_event(const logging::Event& event) override {
    try {
      const bool guettee = event.target.starts_with("korvane::api") && !guettee_.empty() &&
                           event.message.find(guettee_) != std::string_view::npos;
      if (guettee) {
        const Constat constat = constater_();
        std::lock_guard lock(mutex_);
        vu_ = constat;
      }
      CaptureLayer::on_event(event);
    } catch (...) {
      // A layer never throws; a missing line fails the test instead.
    }
  }

  void guetter(std::string texte) {
    std::lock_guard lock(mutex_);
    guettee_ = std::move(texte);
    vu_.reset();
  }
  std::optional<Constat> vu() const {
    std::lock_guard lock(mutex_);
    return vu_;
  }
  // Lines holding `texte`, their target included (count() looks at the message alone).
  std::size_t compter(std::string_view texte) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        lines(), [&](const std::string& l) { return l.find(texte) != std::string::npos; }));
  }

 private:
  std::function<Constat()> constater_;
  mutable std::mutex mutex_;
  std::string guettee_;
  std::optional<Constat> vu_;
};

// One change, and how to recognise it once stored.
struct Cas {
  std::string methode;
  std::string chemin;
  std::string corps;
  unsigned statut;
  std::string ligne;      // in the handler's own log line
  std::string evenement;  // its event text; empty when it sends none
  std::string requete;    // reads the change back as one integer
  std::int64_t attendu;   // what `requete` gives once the change is stored
};

class AnnonceApresValidation : public ::testing::Test {
 protected:
  AnnonceApresValidation() {
    state_.pool = db::init_database((dir_ / "tournoi.db").string());
    state_.config = std::make_shared<const config::AppConfig>();
    state_.tx = std::make_shared<ws::Hub>();
    routeur_ = api::creer_routeur(state_);
    observateur_ = std::make_shared<Observateur>([this] { return constater(); });
    logging::Pipeline pipeline;
    pipeline.filter = logging::Filter::parse("korvane=info");
    pipeline.layers.push_back(observateur_);
    logging::install(std::move(pipeline));
    abonnement_ = state_.tx->subscribe();
    abonnement_.set_notifier([this] {
      const Constat c = constater();
      {
        std::lock_guard lock(mutex_);
        reveils_.push_back(c);
      }
      throw std::runtime_error("abonné en panne");
    });
  }
  ~AnnonceApresValidation() override { logging::uninstall(); }

  // Reads `requete_` on a thread of its own, outside any unit of work, while the caller may
  // hold the write turn.
  Constat constater() {
    Constat c;
    c.tour_tenu = state_.pool->write_gate().held_by_this_thread();
    test_support::Threads lecteur("a reader of the stored change");
    lecteur.start([&] { c.lu = lire(requete_); });
    lecteur.join();
    return c;
  }

  std::int64_t lire(const std::string& requete) {
    return db::read(*state_.pool, [&](sql::Connection& conn) {
      sql::Statement s(conn, requete);
      if (!s.step()) throw std::runtime_error("aucune ligne : " + requete);
      return s.column_int64(0);
    });
  }

  http::Response appeler(const std::string& methode, const std::string& chemin,
                         const std::string& corps = {}) {
    const auto route = routeur_.match(methode, chemin);
    if (route.kind != http::Router::Match::Kind::Handler) {
      throw std::runtime_error("pas de route : " + methode + " " + chemin);
    }
    http::Request requete;
    requete.method = methode;
    requete.target = chemin;
    requete.path = chemin;
    requete.version = "HTTP/1.1";
    if (!corps.empty()) requete.headers.emplace_back("Content-Type", "application/json");
    requete.path_params = route.params;
    requete.body = corps;
    return (*route.handler)(requete);
  }

  // Runs the change and checks what it said and when; its answer's body, parsed.
  json::Value verifier(const Cas& c) {
    SCOPED_TRACE(c.methode + " " + c.chemin);
    while (abonnement_.try_recv().kind != ws::Reception::Kind::Empty) {
    }  // the wake-up is armed again
    requete_ = c.requete;
    observateur_->guetter(c.ligne);
    {
      std::lock_guard lock(mutex_);
      reveils_.clear();
    }
    const std::size_t echecs = observateur_->compter(kAnnonceImpossible);

    const http::Response r = appeler(c.methode, c.chemin, c.corps);

    // The changes build on each other: the first refused one ends the test.
    if (r.status != c.statut) throw std::runtime_error(fmt::format("{} : {}", r.status, r.body));
    EXPECT_EQ(lire(c.requete), c.attendu);
    // The log line: said once stored, outside the write turn.
    const auto vu = observateur_->vu();
    EXPECT_TRUE(vu.has_value()) << "ligne absente : " << c.ligne;
    if (vu) {
      EXPECT_FALSE(vu->tour_tenu) << "ligne dite pendant le tour d'écriture";
      EXPECT_EQ(vu->lu, c.attendu) << "ligne dite avant la validation";
    }
    std::vector<Constat> reveils;
    {
      std::lock_guard lock(mutex_);
      reveils = reveils_;
    }
    if (c.evenement.empty()) {
      EXPECT_TRUE(reveils.empty()) << "événement inattendu";
      EXPECT_EQ(observateur_->compter(kAnnonceImpossible), echecs);
    } else {
      // The event: published once stored, outside the turn; its failure only logged.
      EXPECT_EQ(reveils.size(), 1u);
      for (const auto& v : reveils) {
        EXPECT_FALSE(v.tour_tenu) << "événement publié pendant le tour d'écriture";
        EXPECT_EQ(v.lu, c.attendu) << "événement publié avant la validation";
      }
      const auto recu = abonnement_.try_recv();
      EXPECT_EQ(recu.text, c.evenement);
      EXPECT_EQ(observateur_->compter(kAnnonceImpossible), echecs + 1);
    }
    return r.body.empty() ? json::Value() : json::Value::parse(r.body);
  }

  void executer(const std::string& sql) {
    db::write(*state_.pool, [&](sql::Connection& conn) { conn.execute(sql); });
  }

  test_support::TempDir dir_;
  api::AppState state_;
  http::Router routeur_;
  std::shared_ptr<Observateur> observateur_;
  ws::Subscription abonnement_;
  std::mutex mutex_;
  std::vector<Constat> reveils_;
  std::string requete_;
};

TEST_F(AnnonceApresValidation, EveryChangeAnnouncesItselfOnceStoredAndSurvivesAFailedEvent) {
  const auto evenement_tournoi = [](const char* type) {
    return fmt::format(R"({{"data":{{"tournoi_id":1}},"type":"{}"}})", type);
  };
  const auto evenement_ronde = [](const char* type) {
    return fmt::format(R"({{"data":{{"ronde_id":1,"tournoi_id":1}},"type":"{}"}})", type);
  };
  const std::string equipes = "SELECT COUNT(*) FROM equipes";

  // Registration: the tournament, five teams, a player; then one team and the player leave.
  verifier({"POST", "/api/tournois", R"({"nom":"Coupe","nb_rondes":1,"nb_terrains":2})", 201,
            "Tournoi créé : id=1", evenement_tournoi("tournoi_cree"),
            "SELECT COUNT(*) FROM tournois", 1});
  const char* noms[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo"};
  for (int e = 0; e < 5; ++e) {
    verifier({"POST", "/api/tournois/1/equipes", fmt::format(R"({{"nom":"{}"}})", noms[e]), 201,
              fmt::format("Équipe inscrite : tournoi=1, equipe_id={}", e + 1), "", equipes, e + 1});
  }
  verifier({"PUT", "/api/equipes/1", R"({"nom":"Alpha 2"})", 200, "Équipe modifiée : id=1", "",
            "SELECT COUNT(*) FROM equipes WHERE nom = 'Alpha 2'", 1});
  verifier({"POST", "/api/equipes/1/joueurs", R"({"prenom":"Ana","nom":"Lima"})", 201,
            "Joueur ajouté : equipe=1", "", "SELECT COUNT(*) FROM joueurs", 1});
  verifier({"DELETE", "/api/joueurs/1", "", 204, "Joueur supprimé : id=1", "",
            "SELECT COUNT(*) FROM joueurs", 0});
  verifier({"DELETE", "/api/equipes/5", "", 204, "Équipe supprimée : id=5", "", equipes, 4});

  // The Swiss round: generated, started, paused and resumed, one score entered, closed.
  verifier({"PUT", "/api/tournois/1/demarrer", "", 200, "Tournoi démarré : id=1",
            evenement_tournoi("tournoi_demarre"),
            "SELECT COUNT(*) FROM tournois WHERE statut = 'en_cours'", 1});
  const json::Value generee = verifier(
      {"POST", "/api/tournois/1/rondes/suivante", "", 201, "Ronde 1 générée pour le tournoi 1",
       R"({"data":{"numero":1,"ronde_id":1,"tournoi_id":1},"type":"ronde_generee"})",
       "SELECT COUNT(*) FROM rondes", 1});
  ASSERT_EQ(generee.at("matchs").size(), 2u);
  const auto premier = generee.at("matchs").at(0).at("id").get<std::int64_t>();
  const auto second = generee.at("matchs").at(1).at("id").get<std::int64_t>();
  verifier({"PUT", "/api/rondes/1/demarrer", "", 200, "Ronde #1 (n°1) démarrée",
            evenement_ronde("ronde_demarree"),
            "SELECT COUNT(*) FROM rondes WHERE statut = 'en_cours'", 1});
  verifier({"PUT", "/api/rondes/1/pause", "", 200, "Ronde #1 mise en pause",
            evenement_ronde("ronde_mise_en_pause"),
            "SELECT COUNT(*) FROM rondes WHERE pause_debut IS NOT NULL", 1});
  verifier({"PUT", "/api/rondes/1/reprendre", "", 200, "Ronde #1 reprise",
            evenement_ronde("ronde_reprise"),
            "SELECT COUNT(*) FROM rondes WHERE pause_debut IS NOT NULL", 0});
  verifier({"PUT", fmt::format("/api/matchs/{}/score", premier),
            R"({"score_equipe_1":25,"score_equipe_2":20})", 200,
            fmt::format("Score saisi pour le match #{}", premier),
            fmt::format(R"({{"data":{{"est_correction":false,"id_tournoi":1,"match_id":{},)"
                        R"("score_equipe_1":25,"score_equipe_2":20}},"type":"score_mis_a_jour"}})",
                        premier),
            "SELECT COUNT(*) FROM matchs WHERE statut = 'termine'", 1});
  // The last score would close the round by itself: the close endpoint gets a round whose
  // matches are all played but that is still running.
  executer(
      fmt::format("UPDATE matchs SET statut = 'termine', score_equipe_1 = 25, score_equipe_2 = 20 "
                  "WHERE id = {}",
                  second));
  verifier({"PUT", "/api/rondes/1/cloturer", "", 200, "Ronde #1 (n°1) clôturée",
            evenement_ronde("ronde_cloturee"),
            "SELECT COUNT(*) FROM rondes WHERE statut = 'terminee'", 1});

  // The final phase: created, started, the upper final scored and closed.
  const json::Value phase =
      verifier({"POST", "/api/tournois/1/phase-finale",
                R"({"nb_qualifies_haut":2,"mode_appariement":"classement"})", 201,
                "Phase finale créée", "", "SELECT COUNT(*) FROM phases_finales", 1});
  const json::Value bracket = verifier(
      {"POST", fmt::format("/api/phase-finale/{}/demarrer", phase.at("id").get<std::int64_t>()), "",
       200, "Phase finale démarrée", "",
       "SELECT COUNT(*) FROM phases_finales WHERE statut = 'en_cours'", 1});
  const json::Value finale = bracket.at("haut").at("tours").at(0);
  verifier({"POST",
            fmt::format("/api/matchs-eliminatoires/{}/score",
                        finale.at("matchs").at(0).at("id").get<std::int64_t>()),
            R"({"score_sets_equipe_1":[25,25],"score_sets_equipe_2":[20,20]})", 200,
            "Score match éliminatoire saisi", "",
            "SELECT COUNT(*) FROM matchs_eliminatoires WHERE statut = 'termine'", 1});
  verifier({"POST",
            fmt::format("/api/tours-eliminatoires/{}/terminer",
                        finale.at("tour").at("id").get<std::int64_t>()),
            "", 200, "Tour éliminatoire terminé", "",
            "SELECT COUNT(*) FROM tours_eliminatoires WHERE statut = 'terminee'", 1});

  verifier({"PUT", "/api/tournois/1/cloturer", "", 200, "Tournoi clôturé : id=1",
            evenement_tournoi("tournoi_cloture"),
            "SELECT COUNT(*) FROM tournois WHERE statut = 'archive'", 1});
}

TEST_F(AnnonceApresValidation, AChangeAnswersItsReplyWrittenOnceStored) {
  executer("INSERT INTO tournois (id, nom) VALUES (1, 'Coupe')");
  requete_ = "SELECT COUNT(*) FROM equipes";
  const auto inserer = [](sql::Connection& conn) {
    conn.execute(
        "INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'Équipe ' || "
        "(SELECT COUNT(*) FROM equipes))");
  };
  const json::Value valeur = {{"b", 1}, {"a", "é"}};
  struct Forme {
    const char* nom;
    api::Reponse reponse;
    unsigned statut;
    std::string corps;
  };
  const Forme formes[] = {
      {"valeur", valeur, 200, json::dump(valeur)},
      {"statut et valeur", std::pair<unsigned, json::Value>{201, valeur}, 201, json::dump(valeur)},
      {"entité", models::JsonResponse{201, R"({"z":1,"a":2})"}, 201, R"({"z":1,"a":2})"},
      {"construite après le tour", api::Reponse::apres(201, [valeur] { return valeur; }), 201,
       json::dump(valeur)},
  };
  std::int64_t stockees = 0;
  for (const auto& f : formes) {
    SCOPED_TRACE(f.nom);
    std::vector<Constat> dits;
    const api::Reply r = api::changer(state_, [&](sql::Connection& conn) {
      inserer(conn);
      return api::Changement{f.reponse,
                             {[&] {
                                dits.push_back(constater());
                                throw std::runtime_error("abonné en panne");
                              },
                              [&] { dits.push_back(constater()); }}};
    });
    ++stockees;
    // Its text written, once the turn has passed on.
    const auto* ecrite = std::get_if<models::JsonResponse>(&r);
    ASSERT_NE(ecrite, nullptr);
    EXPECT_EQ(ecrite->status, f.statut);
    EXPECT_EQ(ecrite->body, f.corps);
    // Each announcement runs once stored, outside the turn, even after one before it failed.
    ASSERT_EQ(dits.size(), 2u);
    for (const auto& d : dits) {
      EXPECT_FALSE(d.tour_tenu);
      EXPECT_EQ(d.lu, stockees);
    }
    EXPECT_EQ(lire(requete_), stockees);
  }
  EXPECT_EQ(observateur_->compter(kAnnonceImpossible), std::size(formes));

  // A bare status stays as it is; a work that fails stores nothing.
  const api::Reply vide = api::changer(state_, [&](sql::Connection& conn) {
    inserer(conn);
    return api::Changement{api::EmptyReply{204}, {}};
  });
  ASSERT_TRUE(std::holds_alternative<api::EmptyReply>(vide));
  EXPECT_EQ(std::get<api::EmptyReply>(vide).status, 204u);
  EXPECT_THROW(api::changer(state_,
                            [&](sql::Connection& conn) -> api::Changement {
                              inserer(conn);
                              throw std::runtime_error("refus");
                            }),
               std::runtime_error);
  EXPECT_EQ(lire(requete_), stockees + 1);
}

TEST_F(AnnonceApresValidation, AReplyThatCannotBeMadeOnceStoredAnswersItsStatusAlone) {
  // The change is stored and announced: its reply failing afterwards is logged, and the client
  // still hears that it was done.
  executer("INSERT INTO tournois (id, nom) VALUES (1, 'Coupe')");
  requete_ = "SELECT COUNT(*) FROM equipes";
  bool dit = false;
  const api::Reply r = api::changer(state_, [&](sql::Connection& conn) {
    conn.execute("INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'Alpha')");
    return api::Changement{
        api::Reponse::apres(201,
                            []() -> json::Value { throw std::runtime_error("mémoire épuisée"); }),
        {[&] { dit = true; }}};
  });
  const auto* statut = std::get_if<api::EmptyReply>(&r);
  ASSERT_NE(statut, nullptr);
  EXPECT_EQ(statut->status, 201u);
  EXPECT_TRUE(dit);
  EXPECT_EQ(lire(requete_), 1);
  EXPECT_EQ(
      observateur_->compter("ERROR korvane::api: Réponse impossible à écrire après validation "
                            "de la modification : mémoire épuisée"),
      1u);
}

TEST_F(AnnonceApresValidation, ChangesRacingAreAnnouncedInTheOrderOfTheirCommits) {
  // Many changes at once, each from a thread inside a span of its own: each reads its place in
  // the order of the commits (how many teams are stored once it added its own), and its log
  // line and its event say it. Both come out in that order, the line inside its own thread's
  // span, whichever thread says them.
  executer("INSERT INTO tournois (id, nom) VALUES (1, 'Coupe')");
  ws::Subscription suivi = state_.tx->subscribe();
  constexpr int kFils = 8;
  constexpr int kParFil = 12;  // 96 events in all: the hub's ring holds them all
  constexpr int kTotal = kFils * kParFil;
  std::latch depart(kFils);
  std::atomic<int> reussis{0};
  test_support::Threads fils("the 8 threads making changes",
                             test_support::queued_writers(*state_.pool));
  for (int f = 0; f < kFils; ++f) {
    fils.start([&, f] {
      KV_INFO_SPAN("korvane::api::essai", "fil", {{"fil", f}});
      depart.arrive_and_wait();
      for (int k = 0; k < kParFil; ++k) {
        const api::Reply r = api::changer(state_, [&](sql::Connection& conn) {
          conn.execute(
              "INSERT INTO equipes (id_tournoi, nom) VALUES (1, 'E' || (SELECT COUNT(*) FROM "
              "equipes))");
          sql::Statement compte(conn, "SELECT COUNT(*) FROM equipes");
          compte.step();
          const std::int64_t rang = compte.column_int64(0);
          return api::Changement{json::Value{{"rang", rang}},
                                 {[rang, f] {
                                    KV_INFO("korvane::api::essai",
                                            fmt::format("Changement n°{} du fil {}", rang, f));
                                  },
                                  api::diffusion(state_, {"essai", {{"rang", rang}}})}};
        });
        if (std::holds_alternative<models::JsonResponse>(r)) ++reussis;
      }
    });
  }
  fils.join();
  EXPECT_EQ(reussis.load(), kTotal);
  EXPECT_EQ(lire("SELECT COUNT(*) FROM equipes"), kTotal);

  // Every change has been announced once the last one has been answered.
  std::vector<std::string> recus;
  for (auto r = suivi.try_recv(); r.kind != ws::Reception::Kind::Empty; r = suivi.try_recv()) {
    ASSERT_EQ(r.kind, ws::Reception::Kind::Message) << "événements perdus : " << r.lost;
    recus.push_back(r.text);
  }
  ASSERT_EQ(recus.size(), static_cast<std::size_t>(kTotal));
  for (int n = 0; n < kTotal; ++n) {
    EXPECT_EQ(recus[n], fmt::format(R"({{"data":{{"rang":{}}},"type":"essai"}})", n + 1)) << n;
  }
  std::vector<std::string> lignes;
  for (const auto& l : observateur_->lines()) {
    if (l.find("korvane::api::essai: Changement n°") != std::string::npos) lignes.push_back(l);
  }
  ASSERT_EQ(lignes.size(), static_cast<std::size_t>(kTotal));
  for (int n = 0; n < kTotal; ++n) {
    const std::string& l = lignes[n];
    const std::string rang = fmt::format("Changement n°{} du fil ", n + 1);
    const auto at = l.find(rang);
    ASSERT_NE(at, std::string::npos) << "ligne n°" << n + 1 << " : " << l;
    const std::string fil = l.substr(
        at + rang.size(), l.find_first_not_of("0123456789", at + rang.size()) - at - rang.size());
    EXPECT_NE(l.find("fil{fil=" + fil + "}: korvane::api::essai: "), std::string::npos)
        << "ligne hors de l'étendue de son fil : " << l;
  }
}

TEST(AnnonceApresValidationSources, NoHandlerOpensAWriteUnitOfItsOwn) {
  // Changes reach the database only through api::changer: the one place where a write unit
  // builds its reply and announces itself once stored.
  const std::filesystem::path api = std::filesystem::path(KORVANE_SOURCE_DIR) / "src" / "api";
  std::size_t fichiers = 0;
  for (const auto& entree : std::filesystem::directory_iterator(api)) {
    if (entree.path().extension() != ".cpp" || entree.path().filename() == "changement.cpp") {
      continue;
    }
    ++fichiers;
    const std::string texte = test_support::read_file(entree.path());
    EXPECT_EQ(texte.find("db::write("), std::string::npos) << entree.path();
  }
  EXPECT_GT(fichiers, 5u);
}

}  // namespace
