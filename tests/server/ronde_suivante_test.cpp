// POST /api/tournois/:id/rondes/suivante over the real server: the reply, the stored rows, the
// log line and the event of a generation; its refusals in order; a failure that leaves nothing;
// racing generations that behave as sequential ones.

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/writer.hpp"
#include "support/ecoute.hpp"
#include "support/serveur.hpp"

namespace {

using test_support::Ecoute;
using test_support::evenement;
using test_support::OptionsTournoi;
using test_support::Serveur;

std::string suivante(std::int64_t id) {
  return "/api/tournois/" + std::to_string(id) + "/rondes/suivante";
}

std::vector<std::string> cles(const json::Value& objet) {
  std::vector<std::string> r;
  for (const auto& [k, v] : objet.items()) r.push_back(k);
  return r;
}

std::string ligne_generee(std::int64_t id, const std::string& message) {
  return "ronde_suivante{id=" + std::to_string(id) + " tournoi_id=" + std::to_string(id) +
         "}: korvane::api::tournois: " + message + "\n";
}

TEST(RondeSuivante, CinqEquipesDeuxTerrains) {
  Serveur s;
  auto t = s.tournoi({.nb_equipes = 5, .nb_terrains = 2, .points_bye = 2});
  const auto [a, b, c, d, e] =
      std::tuple(t.equipes[0], t.equipes[1], t.equipes[2], t.equipes[3], t.equipes[4]);
  Ecoute ws(s);

  auto r = s.appel("POST", suivante(t.id));
  ASSERT_EQ(r.status, 201u) << r.body;
  EXPECT_EQ(cles(r.json()), (std::vector<std::string>{"matchs", "message", "nb_byes", "nb_matchs",
                                                      "ronde", "tours"}));
  EXPECT_EQ(r.body.rfind(R"({"matchs":[{"arbitre_equipe_id":)", 0), 0u) << r.body;
  EXPECT_EQ(r.json()["message"], "Ronde 1 générée avec succès");
  EXPECT_EQ(r.json()["nb_byes"], 1);
  EXPECT_EQ(r.json()["nb_matchs"], 3);

  const json::Value& ronde = r.json()["ronde"];
  const std::int64_t id_ronde = ronde["id"];
  EXPECT_EQ(cles(ronde),
            (std::vector<std::string>{"date_debut", "date_fin", "duree_pause_secondes", "id",
                                      "id_tournoi", "numero", "pause_debut", "statut"}));
  EXPECT_EQ(ronde["numero"], 1);
  EXPECT_EQ(ronde["statut"], "en_attente");
  EXPECT_EQ(ronde["id_tournoi"], t.id);

  // Two matches in one wave on courts 1 and 2, the only free team refereeing the first; then
  // the bye, in no wave.
  const json::Value& matchs = r.json()["matchs"];
  ASSERT_EQ(matchs.size(), 3u);
  const std::int64_t id_tour = matchs[0]["id_tour"];
  struct MatchAttendu {
    std::int64_t e1;
    json::Value e2, arbitre, tour, tour_numero, terrain;
    const char* statut;
  };
  const MatchAttendu attendus[] = {{a, b, e, id_tour, 1, 1, "en_attente"},
                                   {c, d, nullptr, id_tour, 1, 2, "en_attente"},
                                   {e, nullptr, nullptr, nullptr, nullptr, nullptr, "bye"}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const json::Value& m = matchs[i];
    EXPECT_EQ(m["id_ronde"], id_ronde);
    EXPECT_EQ(m["id_equipe_1"], attendus[i].e1);
    EXPECT_EQ(m["id_equipe_2"], attendus[i].e2);
    EXPECT_EQ(m["arbitre_equipe_id"], attendus[i].arbitre);
    EXPECT_EQ(m["id_tour"], attendus[i].tour);
    EXPECT_EQ(m["tour_numero"], attendus[i].tour_numero);
    EXPECT_EQ(m["terrain_numero"], attendus[i].terrain);
    EXPECT_EQ(m["statut"], attendus[i].statut);
    EXPECT_TRUE(m["score_equipe_1"].is_null());
    EXPECT_TRUE(m["score_equipe_2"].is_null());
    if (i > 0) {
      EXPECT_LT(matchs[i - 1]["id"], m["id"]);
    }
  }
  EXPECT_EQ(matchs[2]["nom_equipe_1"], "E");
  EXPECT_TRUE(matchs[2]["nom_equipe_2"].is_null());

  const json::Value& tours = r.json()["tours"];
  ASSERT_EQ(tours.size(), 1u);
  EXPECT_EQ(cles(tours[0]), (std::vector<std::string>{"matchs", "tour"}));
  EXPECT_EQ(tours[0]["tour"]["id"], id_tour);
  EXPECT_EQ(tours[0]["tour"]["numero"], 1);
  EXPECT_EQ(tours[0]["tour"]["statut"], "en_attente");
  EXPECT_EQ(tours[0]["matchs"], json::Value({matchs[0], matchs[1]}));

  // The bye is credited at once.
  EXPECT_EQ(s.entier("SELECT points FROM equipes WHERE id = " + std::to_string(e)), 2);
  EXPECT_EQ(s.entier("SELECT nb_byes FROM equipes WHERE id = " + std::to_string(e)), 1);
  EXPECT_EQ(s.entier("SELECT SUM(points) FROM equipes WHERE id_tournoi = " + std::to_string(t.id)),
            2);

  EXPECT_EQ(
      s.logged_count(ligne_generee(t.id, "Ronde 1 générée pour le tournoi " + std::to_string(t.id) +
                                             " : 2 matchs, 1 tours + 1 bye (arbitres: "
                                             "tour1:terrain1→#" +
                                             std::to_string(e) + ")")),
      1u)
      << s.console_synced();
  EXPECT_EQ(ws.attendre(1),
            (std::vector<std::string>{evenement(
                "ronde_generee", {{"numero", 1}, {"ronde_id", id_ronde}, {"tournoi_id", t.id}})}));
}

TEST(RondeSuivante, HuitEquipesUnTerrainQuatreVagues) {
  Serveur s;
  auto t = s.tournoi({.nb_equipes = 8, .nb_terrains = 1});
  auto r = s.appel("POST", suivante(t.id));
  ASSERT_EQ(r.status, 201u) << r.body;
  EXPECT_EQ(r.json()["nb_byes"], 0);
  EXPECT_EQ(r.json()["nb_matchs"], 4);
  const json::Value& tours = r.json()["tours"];
  ASSERT_EQ(tours.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tours[i]["tour"]["numero"], i + 1);
    ASSERT_EQ(tours[i]["matchs"].size(), 1u);
    const json::Value& m = tours[i]["matchs"][0];
    EXPECT_EQ(m["terrain_numero"], 1);
    EXPECT_EQ(m["tour_numero"], i + 1);
    EXPECT_EQ(m["id_equipe_1"], t.equipes[2 * i]);
    EXPECT_EQ(m["id_equipe_2"], t.equipes[2 * i + 1]);
  }
  // Referees: the team with the fewest duties, then the lowest id, not playing in the wave.
  const auto& e = t.equipes;
  const std::string message = "Ronde 1 générée pour le tournoi " + std::to_string(t.id) +
                              " : 4 matchs, 4 tours (arbitres: tour1:terrain1→#" +
                              std::to_string(e[2]) + ", tour2:terrain1→#" + std::to_string(e[0]) +
                              ", tour3:terrain1→#" + std::to_string(e[1]) + ", tour4:terrain1→#" +
                              std::to_string(e[3]) + ")";
  EXPECT_EQ(s.logged_count(ligne_generee(t.id, message)), 1u) << s.console_synced();
}

TEST(RondeSuivante, RefusDansLOrdreSansRienEcrire) {
  Serveur s;
  Ecoute ws(s);
  // Seeded: several of these tournaments are active at once, and some states (running without
  // teams or without a round count) cannot be reached over HTTP.
  struct Cas {
    const char* nom;
    // Seeds the case; gives the tournament id and the expected message.
    std::function<std::pair<std::int64_t, std::string>()> preparer;
    unsigned status;
    const char* erreur;
  };
  const auto id = [](std::int64_t v) { return std::to_string(v); };
  const Cas cas[] = {
      {"tournoi inconnu",
       [&] {
         return std::pair{std::int64_t{999999},
                          std::string("Ressource non trouvée : Tournoi #999999")};
       },
       404, "NotFound"},
      {"en inscription, sans équipe ni rondes",
       [&] {
         auto t = s.graine().tournoi({.statut = "inscription", .nb_equipes = 0, .nb_rondes = 0});
         return std::pair{t.id, "Opération non autorisée : Le tournoi #" + id(t.id) +
                                    " n'est pas en cours (statut: inscription). Seuls les tournois "
                                    "en cours peuvent générer de nouvelles rondes."};
       },
       422, "UnprocessableEntity"},
      {"archivé",
       [&] {
         auto t = s.graine().tournoi({.statut = "archive"});
         return std::pair{t.id, "Opération non autorisée : Le tournoi #" + id(t.id) +
                                    " n'est pas en cours (statut: archive). Seuls les tournois en "
                                    "cours peuvent générer de nouvelles rondes."};
       },
       422, "UnprocessableEntity"},
      {"ronde en cours, maximum atteint",
       [&] {
         auto t = s.graine().tournoi({.nb_rondes = 1});
         const auto r = s.graine().ronde(t.id, 1, "en_cours");
         return std::pair{t.id, "Conflit : La ronde #" + id(r) +
                                    " (n°1) est encore en cours. Clôturez-la avant de générer la "
                                    "suivante."};
       },
       409, "Conflict"},
      {"maximum atteint, sans équipe",
       [&] {
         auto t = s.graine().tournoi({.nb_equipes = 0, .nb_rondes = 2});
         s.graine().ronde(t.id, 1, "terminee");
         s.graine().ronde(t.id, 2, "terminee");
         return std::pair{t.id, "Opération non autorisée : Le tournoi #" + id(t.id) +
                                    " a atteint le nombre maximum de rondes (2). Clôturez le "
                                    "tournoi."};
       },
       422, "UnprocessableEntity"},
      {"nb_rondes 0",
       [&] {
         auto t = s.graine().tournoi({.nb_rondes = 0});
         return std::pair{t.id, "Opération non autorisée : Le tournoi #" + id(t.id) +
                                    " a atteint le nombre maximum de rondes (0). Clôturez le "
                                    "tournoi."};
       },
       422, "UnprocessableEntity"},
      {"aucune équipe",
       [&] {
         auto t = s.graine().tournoi({.nb_equipes = 0, .nb_rondes = 3});
         return std::pair{t.id,
                          std::string("Opération non autorisée : Aucune équipe inscrite dans ce "
                                      "tournoi.")};
       },
       422, "UnprocessableEntity"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto [id_tournoi, message] = c.preparer();
    const std::string avant = s.instantane();
    auto r = s.appel("POST", suivante(id_tournoi));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, json::dump(json::Value{{"error", c.erreur}, {"message", message}}));
    EXPECT_EQ(s.instantane(), avant);
  }
  EXPECT_EQ(s.logged_count("générée pour le tournoi"), 0u);
  // The first event to arrive is the one of the generation that follows: the refusals sent none.
  auto t = s.graine().tournoi();
  ASSERT_EQ(s.appel("POST", suivante(t.id)).status, 201u);
  const auto recus = ws.attendre(1);
  ASSERT_FALSE(recus.empty());
  EXPECT_NE(recus[0].find(R"("tournoi_id":)" + id(t.id) + "}"), std::string::npos) << recus[0];
}

TEST(RondeSuivante, LaSuivantePendantQueLaPrecedenteAttend) {
  Serveur s;
  auto t = s.tournoi({.nb_equipes = 5, .nb_rondes = 3, .points_bye = 2});
  auto r1 = s.appel("POST", suivante(t.id));
  ASSERT_EQ(r1.status, 201u) << r1.body;
  auto r2 = s.appel("POST", suivante(t.id));
  ASSERT_EQ(r2.status, 201u) << r2.body;
  EXPECT_EQ(r2.json()["ronde"]["numero"], 2);
  EXPECT_EQ(r1.json()["ronde"]["statut"], "en_attente");
  // Round 1 is part of round 2's history: no pair comes back, another team sits out and is
  // credited in turn (E ranks first with its bye).
  EXPECT_EQ(s.paires(r1.json()["ronde"]["id"]), (std::vector<std::string>{"A-B", "C-D", "E-bye"}));
  EXPECT_EQ(s.paires(r2.json()["ronde"]["id"]), (std::vector<std::string>{"E-A", "B-C", "D-bye"}));
  EXPECT_EQ(s.entier("SELECT SUM(nb_byes) FROM equipes WHERE id_tournoi = " + std::to_string(t.id)),
            2);
}

TEST(RondeSuivante, UnEchecNeLaisseRien) {
  Serveur s;
  auto t = s.tournoi({.nb_equipes = 5});
  Ecoute ws(s);
  // The last write of a generation, the bye credit, fails.
  s.executer(
      "CREATE TRIGGER credit_refuse BEFORE UPDATE OF nb_byes ON equipes "
      "BEGIN SELECT RAISE(ABORT, 'crédit refusé'); END");
  const std::string avant = s.instantane();
  auto r = s.appel("POST", suivante(t.id));
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.json()["error"], "DatabaseError");
  EXPECT_NE(r.body.find("crédit refusé"), std::string::npos) << r.body;
  EXPECT_EQ(s.instantane(), avant);
  EXPECT_EQ(s.logged_count("générée pour le tournoi"), 0u);

  s.executer("DROP TRIGGER credit_refuse");
  auto ok = s.appel("POST", suivante(t.id));
  ASSERT_EQ(ok.status, 201u) << ok.body;
  EXPECT_EQ(ok.json()["ronde"]["numero"], 1);
  const auto recus = ws.attendre(1);
  ASSERT_EQ(recus.size(), 1u);
  EXPECT_EQ(recus[0], evenement("ronde_generee", {{"numero", 1},
                                                  {"ronde_id", ok.json()["ronde"]["id"]},
                                                  {"tournoi_id", t.id}}));
}

TEST(RondeSuivante, GenerationsConcurrentesCommeSequentielles) {
  Serveur s;
  constexpr int kRondes = 6;
  const OptionsTournoi options{.nb_equipes = 9, .nb_terrains = 2, .nb_rondes = kRondes};
  // The same tournament twice, one after the other: its rounds generated in turn, then at once.
  auto sequentiel = s.tournoi(options);
  for (int i = 0; i < kRondes; ++i) {
    ASSERT_EQ(s.appel("POST", suivante(sequentiel.id)).status, 201u);
  }
  s.cloturer_tournoi(sequentiel.id);
  auto concurrent = s.tournoi(options);
  Ecoute ws(s);

  std::vector<test_support::HttpResponse> reponses(kRondes);
  {
    std::latch depart(kRondes);
    std::vector<std::jthread> threads;
    for (int i = 0; i < kRondes; ++i) {
      threads.emplace_back([&, i] {
        depart.arrive_and_wait();
        reponses[i] = s.appel("POST", suivante(concurrent.id));
      });
    }
  }
  std::set<std::int64_t> numeros;
  for (const auto& r : reponses) {
    ASSERT_EQ(r.status, 201u) << r.body;
    numeros.insert(r.json()["ronde"]["numero"].get<std::int64_t>());
  }
  EXPECT_EQ(numeros, (std::set<std::int64_t>{1, 2, 3, 4, 5, 6}));

  const auto ronde = [&](std::int64_t id_tournoi, int numero) {
    return s.entier("SELECT id FROM rondes WHERE id_tournoi = " + std::to_string(id_tournoi) +
                    " AND numero = " + std::to_string(numero));
  };
  for (int numero = 1; numero <= kRondes; ++numero) {
    SCOPED_TRACE(numero);
    EXPECT_EQ(s.paires(ronde(concurrent.id, numero)), s.paires(ronde(sequentiel.id, numero)));
  }
  const auto totaux = [&](std::int64_t id_tournoi) {
    return s.entiers("SELECT points, nb_byes FROM equipes WHERE id_tournoi = " +
                     std::to_string(id_tournoi) + " ORDER BY nom");
  };
  EXPECT_EQ(totaux(concurrent.id), totaux(sequentiel.id));
  const auto recus = ws.attendre(kRondes);
  EXPECT_EQ(recus.size(), static_cast<std::size_t>(kRondes));
  for (const auto& r : recus) EXPECT_NE(r.find(R"("type":"ronde_generee")"), std::string::npos);
}

}  // namespace
