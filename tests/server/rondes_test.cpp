// /api/rondes and /api/tours over the real server: the reads, start and close, pause and
// resume (replies, events, lines, refusals with nothing written), and the races the write units
// settle: concurrent starts, pauses, resumes and closes.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "support/ecoute.hpp"
#include "support/ensemble.hpp"
#include "support/serveur.hpp"

namespace {

using test_support::Ecoute;
using test_support::ensemble;
using test_support::erreur;
using test_support::evenement;
using test_support::HttpResponse;
using test_support::Serveur;

std::string str(std::int64_t v) {
  return std::to_string(v);
}

std::string ronde(std::int64_t id, std::string_view suite = "") {
  return "/api/rondes/" + str(id) + std::string(suite);
}

// A generated round (5 teams: two matches in one wave, and a bye) of a fresh tournament.
struct Genere {
  test_support::Tournoi tournoi;
  std::int64_t id = 0;
  json::Value reponse;
};

Genere generer(Serveur& s, test_support::OptionsTournoi options = {.nb_equipes = 5}) {
  Genere g;
  g.tournoi = s.tournoi(options);
  auto r = s.appel("POST", "/api/tournois/" + str(g.tournoi.id) + "/rondes/suivante");
  EXPECT_EQ(r.status, 201u) << r.body;
  g.id = r.json()["ronde"]["id"];
  g.reponse = r.json();
  return g;
}

TEST(Rondes, Lectures) {
  Serveur s;
  auto g = generer(s);
  const json::Value& matchs = g.reponse["matchs"];

  auto lue = s.appel("GET", ronde(g.id));
  ASSERT_EQ(lue.status, 200u) << lue.body;
  EXPECT_EQ(lue.body.rfind(R"({"matchs":)", 0), 0u);
  EXPECT_EQ(lue.json()["matchs"], matchs);
  EXPECT_EQ(lue.json()["nb_matchs"], 3);
  json::Value attendue = g.reponse["ronde"];
  attendue["en_pause"] = false;
  EXPECT_EQ(lue.json()["ronde"], attendue);
  EXPECT_NE(lue.body.find(R"("duree_pause_secondes":0,"en_pause":false,"id":)"), std::string::npos);

  auto liste = s.appel("GET", ronde(g.id, "/matchs"));
  ASSERT_EQ(liste.status, 200u);
  EXPECT_EQ(liste.json(), (json::Value{{"matchs", matchs}, {"total", 3}}));

  auto vagues = s.appel("GET", ronde(g.id, "/tours"));
  ASSERT_EQ(vagues.status, 200u);
  EXPECT_EQ(vagues.body.rfind(R"({"byes":[)", 0), 0u);
  EXPECT_EQ(vagues.json()["byes"], json::Value({matchs[2]}));
  EXPECT_EQ(vagues.json()["nb_byes"], 1);
  EXPECT_EQ(vagues.json()["nb_tours"], 1);
  EXPECT_EQ(vagues.json()["ronde"], attendue);
  EXPECT_EQ(vagues.json()["tours"], g.reponse["tours"]);

  const std::int64_t id_tour = matchs[0]["id_tour"];
  auto vague = s.appel("GET", "/api/tours/" + str(id_tour));
  ASSERT_EQ(vague.status, 200u);
  EXPECT_EQ(vague.json(), (json::Value{{"matchs", {matchs[0], matchs[1]}},
                                       {"nb_matchs", 2},
                                       {"tour", g.reponse["tours"][0]["tour"]}}));

  // A match without a wave that is not a bye is listed with the byes.
  s.executer("INSERT INTO matchs (id_ronde, id_equipe_1, id_equipe_2, statut) VALUES (" +
             str(g.id) + ", " + str(g.tournoi.equipes[0]) + ", " + str(g.tournoi.equipes[4]) +
             ", 'en_attente')");
  auto avec_orphelin = s.appel("GET", ronde(g.id, "/tours"));
  EXPECT_EQ(avec_orphelin.json()["nb_byes"], 2);
  EXPECT_EQ(avec_orphelin.json()["byes"][1]["statut"], "en_attente");

  // A round without matches.
  const std::int64_t vide = s.graine().ronde(g.tournoi.id, 2);
  EXPECT_EQ(s.appel("GET", ronde(vide)).json()["matchs"], json::Value::array());
  EXPECT_EQ(s.appel("GET", ronde(vide, "/matchs")).json(),
            (json::Value{{"matchs", json::Value::array()}, {"total", 0}}));
  EXPECT_EQ(s.appel("GET", ronde(vide, "/tours"))
                .body.rfind(R"({"byes":[],"nb_byes":0,"nb_tours":0,"ronde":{")", 0),
            0u);

  struct Absent {
    std::string chemin, message;
  };
  const Absent absents[] = {{ronde(999), "Ronde #999"},
                            {ronde(999, "/matchs"), "Ronde #999"},
                            {ronde(-3, "/tours"), "Ronde #-3"},
                            {"/api/tours/999", "Tour #999"}};
  for (const auto& a : absents) {
    SCOPED_TRACE(a.chemin);
    auto r = s.appel("GET", a.chemin);
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.body, erreur("NotFound", "Ressource non trouvée : " + a.message));
  }
}

TEST(Rondes, DemarrerEtCloturer) {
  Serveur s;
  auto g = generer(s);
  const std::int64_t t = g.tournoi.id;
  Ecoute ws(s);

  auto d = s.appel("PUT", ronde(g.id, "/demarrer"));
  ASSERT_EQ(d.status, 200u) << d.body;
  EXPECT_EQ(d.json()["message"], "Ronde n°1 démarrée avec succès");
  EXPECT_EQ(d.json()["ronde"]["statut"], "en_cours");
  EXPECT_TRUE(d.json()["ronde"]["date_debut"].is_string());
  EXPECT_EQ(d.json()["ronde"]["en_pause"], false);
  EXPECT_EQ(s.logged_count("demarrer_ronde{id=" + str(g.id) + " ronde_id=" + str(g.id) +
                           "}: korvane::api::rondes: Ronde #" + str(g.id) +
                           " (n°1) démarrée pour le tournoi #" + str(t) + "\n"),
            1u)
      << s.console_synced();

  // A running round cannot close while a match waits; its pause stays open.
  ASSERT_EQ(s.appel("PUT", ronde(g.id, "/pause")).status, 200u);
  const std::string avant = s.instantane();
  auto refus = s.appel("PUT", ronde(g.id, "/cloturer"));
  EXPECT_EQ(refus.status, 422u);
  EXPECT_EQ(refus.body,
            erreur("UnprocessableEntity",
                   "Opération non autorisée : Impossible de clôturer la ronde #" + str(g.id) +
                       " : certains matchs n'ont pas encore de score saisi."));
  EXPECT_EQ(s.instantane(), avant);

  // Scored behind the endpoints' back: the close folds the open pause into the total.
  s.executer("UPDATE rondes SET pause_debut = datetime('now', '-90 seconds') WHERE id = " +
             str(g.id));
  s.executer(
      "UPDATE matchs SET statut = 'termine', score_equipe_1 = 1, score_equipe_2 = 0 "
      "WHERE statut = 'en_attente' AND id_ronde = " +
      str(g.id));
  auto c = s.appel("PUT", ronde(g.id, "/cloturer"));
  ASSERT_EQ(c.status, 200u) << c.body;
  EXPECT_EQ(c.json()["message"], "Ronde n°1 clôturée avec succès");
  EXPECT_EQ(c.json()["ronde"]["statut"], "terminee");
  EXPECT_TRUE(c.json()["ronde"]["date_fin"].is_string());
  EXPECT_EQ(c.json()["ronde"]["en_pause"], false);
  EXPECT_TRUE(c.json()["ronde"]["pause_debut"].is_null());
  EXPECT_GE(c.json()["ronde"]["duree_pause_secondes"], 90);
  EXPECT_EQ(s.logged_count("cloturer_ronde{id=" + str(g.id) + " ronde_id=" + str(g.id) +
                           "}: korvane::api::rondes: Ronde #" + str(g.id) +
                           " (n°1) clôturée pour le tournoi #" + str(t) + "\n"),
            1u);

  const auto e = [&](const char* type) {
    return evenement(type, {{"ronde_id", g.id}, {"tournoi_id", t}});
  };
  EXPECT_EQ(ws.attendre(3), (std::vector<std::string>{e("ronde_demarree"), e("ronde_mise_en_pause"),
                                                      e("ronde_cloturee")}));
}

TEST(Rondes, RefusDeDemarrageEtDeCloture) {
  Serveur s;
  // Seeded: two tournaments run at once.
  auto t = s.graine().tournoi({.nb_rondes = 9});
  const std::int64_t en_cours = s.graine().ronde(t.id, 1, "en_cours");
  const std::int64_t terminee = s.graine().ronde(t.id, 2, "terminee");
  const std::int64_t attente = s.graine().ronde(t.id, 3);
  Ecoute ws(s);
  struct Cas {
    std::string chemin;
    unsigned status;
    std::string corps;
  };
  const std::string pas_demarree = " ne peut pas être démarrée (statut actuel: ";
  const std::string fin_demarree = "). Seules les rondes 'en_attente' peuvent être démarrées.";
  const std::string pas_cloturee = " ne peut pas être clôturée (statut actuel: ";
  const std::string fin_cloturee = "). Seules les rondes 'en_cours' peuvent être clôturées.";
  const std::string prefixe = "Opération non autorisée : La ronde #";
  const Cas cas[] = {
      {ronde(999, "/demarrer"), 404, erreur("NotFound", "Ressource non trouvée : Ronde #999")},
      {ronde(999, "/cloturer"), 404, erreur("NotFound", "Ressource non trouvée : Ronde #999")},
      {ronde(en_cours, "/demarrer"), 422,
       erreur("UnprocessableEntity",
              prefixe + str(en_cours) + pas_demarree + "en_cours" + fin_demarree)},
      {ronde(terminee, "/demarrer"), 422,
       erreur("UnprocessableEntity",
              prefixe + str(terminee) + pas_demarree + "terminee" + fin_demarree)},
      {ronde(attente, "/demarrer"), 409,
       erreur("Conflict", "Conflit : La ronde #" + str(en_cours) +
                              " (n°1) est déjà en cours. Clôturez-la avant d'en démarrer une "
                              "autre.")},
      {ronde(attente, "/cloturer"), 422,
       erreur("UnprocessableEntity",
              prefixe + str(attente) + pas_cloturee + "en_attente" + fin_cloturee)},
      {ronde(terminee, "/cloturer"), 422,
       erreur("UnprocessableEntity",
              prefixe + str(terminee) + pas_cloturee + "terminee" + fin_cloturee)},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.chemin);
    const std::string avant = s.instantane();
    auto r = s.appel("PUT", c.chemin);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.corps);
    EXPECT_EQ(s.instantane(), avant);
  }
  // Only the conflict logs its attempt.
  EXPECT_EQ(s.logged_count("Tentative de démarrage"), 1u);
  EXPECT_EQ(
      s.logged_count("korvane::api::rondes: Tentative de démarrage de la ronde #" + str(attente) +
                     " alors que la ronde #" + str(en_cours) + " est déjà en cours\n"),
      1u)
      << s.console_synced();

  // A round running in another tournament blocks nothing.
  auto autre = s.graine().tournoi();
  const std::int64_t libre = s.graine().ronde(autre.id, 1);
  ASSERT_EQ(s.appel("PUT", ronde(libre, "/demarrer")).status, 200u);
  const auto recus = ws.attendre(1);
  ASSERT_EQ(recus.size(), 1u);
  EXPECT_EQ(recus[0], evenement("ronde_demarree", {{"ronde_id", libre}, {"tournoi_id", autre.id}}));
}

TEST(Rondes, PauseEtReprise) {
  Serveur s;
  auto g = generer(s);
  const std::int64_t t = g.tournoi.id;
  ASSERT_EQ(s.appel("PUT", ronde(g.id, "/demarrer")).status, 200u);
  Ecoute ws(s);

  auto p = s.appel("PUT", ronde(g.id, "/pause"));
  ASSERT_EQ(p.status, 200u) << p.body;
  EXPECT_EQ(p.json()["message"], "Ronde mise en pause");
  EXPECT_EQ(p.json()["ronde"]["en_pause"], true);
  EXPECT_EQ(p.json()["ronde"]["statut"], "en_cours");
  EXPECT_TRUE(p.json()["ronde"]["pause_debut"].is_string());

  // Two pauses already long: each is counted once, for its whole seconds.
  s.executer("UPDATE rondes SET pause_debut = datetime('now', '-100 seconds') WHERE id = " +
             str(g.id));
  auto r = s.appel("PUT", ronde(g.id, "/reprendre"));
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["message"], "Ronde reprise");
  EXPECT_EQ(r.json()["ronde"]["en_pause"], false);
  EXPECT_TRUE(r.json()["ronde"]["pause_debut"].is_null());
  const std::int64_t premiere = r.json()["ronde"]["duree_pause_secondes"];
  EXPECT_GE(premiere, 100);
  EXPECT_LT(premiere, 200);

  ASSERT_EQ(s.appel("PUT", ronde(g.id, "/pause")).status, 200u);
  s.executer("UPDATE rondes SET pause_debut = datetime('now', '-30 seconds') WHERE id = " +
             str(g.id));
  auto r2 = s.appel("PUT", ronde(g.id, "/reprendre"));
  const std::int64_t total = r2.json()["ronde"]["duree_pause_secondes"];
  EXPECT_GE(total - premiere, 30);
  EXPECT_LT(total - premiere, 100);

  // The service's line, then the handler's, inside the handler's span.
  const std::string c = s.console_synced();
  const std::string span_p =
      "mettre_en_pause_handler{id=" + str(g.id) + " ronde_id=" + str(g.id) + "}";
  const auto service_p =
      c.find(span_p + ":mettre_en_pause{id_ronde=" + str(g.id) + " ronde_id=" + str(g.id) +
             "}: korvane::services::ronde: ⏸ Ronde #" + str(g.id) +
             " mise en pause ronde_id=" + str(g.id) + "\n");
  const auto handler_p =
      c.find(span_p + ": korvane::api::rondes: Ronde #" + str(g.id) + " mise en pause\n");
  ASSERT_NE(service_p, std::string::npos) << c;
  ASSERT_NE(handler_p, std::string::npos) << c;
  EXPECT_LT(service_p, handler_p);
  const std::regex service_r("reprendre_handler\\{id=" + str(g.id) + " ronde_id=" + str(g.id) +
                             "\\}:reprendre\\{[^}]*\\}: korvane::services::ronde: ▶ Ronde #" +
                             str(g.id) + " reprise après ([0-9]+)s de pause");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(c, m, service_r)) << c;
  EXPECT_EQ(std::stoll(m[1]), premiere);
  EXPECT_LT(static_cast<std::size_t>(m.position(0)),
            c.find("korvane::api::rondes: Ronde #" + str(g.id) + " reprise\n"));

  const auto e = [&](const char* type) {
    return evenement(type, {{"ronde_id", g.id}, {"tournoi_id", t}});
  };
  EXPECT_EQ(ws.attendre(4),
            (std::vector<std::string>{e("ronde_mise_en_pause"), e("ronde_reprise"),
                                      e("ronde_mise_en_pause"), e("ronde_reprise")}));
}

TEST(Rondes, RefusDePauseEtDeReprise) {
  Serveur s;
  // Seeded: two tournaments run at once, with rounds in every state.
  auto t = s.graine().tournoi();
  const std::int64_t attente = s.graine().ronde(t.id, 1);
  const std::int64_t terminee = s.graine().ronde(t.id, 2, "terminee");
  const std::int64_t en_cours = s.graine().ronde(t.id, 3, "en_cours");
  auto autre = s.graine().tournoi();
  const std::int64_t en_pause = s.graine().ronde(autre.id, 1, "en_cours");
  ASSERT_EQ(s.appel("PUT", ronde(en_pause, "/pause")).status, 200u);
  Ecoute ws(s);

  const std::string pas_en_cours =
      erreur("UnprocessableEntity", "Opération non autorisée : La ronde n'est pas en cours");
  const std::string pas_en_pause = erreur("Conflict", "Conflit : La ronde n'est pas en pause");
  struct Cas {
    std::string chemin;
    unsigned status;
    std::string corps;
  };
  const Cas cas[] = {
      {ronde(999, "/pause"), 404, erreur("NotFound", "Ressource non trouvée : Ronde #999")},
      {ronde(999, "/reprendre"), 404, erreur("NotFound", "Ressource non trouvée : Ronde #999")},
      {ronde(attente, "/pause"), 422, pas_en_cours},
      {ronde(terminee, "/pause"), 422, pas_en_cours},
      {ronde(en_pause, "/pause"), 409, erreur("Conflict", "Conflit : La ronde est déjà en pause")},
      {ronde(attente, "/reprendre"), 409, pas_en_pause},
      {ronde(en_cours, "/reprendre"), 409, pas_en_pause},
      {ronde(terminee, "/reprendre"), 409, pas_en_pause},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.chemin);
    const std::string avant = s.instantane();
    auto r = s.appel("PUT", c.chemin);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.corps);
    EXPECT_EQ(s.instantane(), avant);
  }
  ASSERT_EQ(s.appel("PUT", ronde(en_cours, "/pause")).status, 200u);
  const auto recus = ws.attendre(1);
  ASSERT_EQ(recus.size(), 1u);
  EXPECT_EQ(recus[0],
            evenement("ronde_mise_en_pause", {{"ronde_id", en_cours}, {"tournoi_id", t.id}}));
}

TEST(Rondes, UneClotureEchoueeLaissePauseEtStatut) {
  Serveur s;
  auto t = s.tournoi();
  const std::int64_t id = s.graine().ronde(t.id, 1, "en_cours");
  ASSERT_EQ(s.appel("PUT", ronde(id, "/pause")).status, 200u);
  s.executer(
      "CREATE TRIGGER cloture_refusee BEFORE UPDATE OF statut ON rondes "
      "WHEN NEW.statut = 'terminee' BEGIN SELECT RAISE(ABORT, 'clôture refusée'); END");
  const std::string avant = s.instantane();
  auto r = s.appel("PUT", ronde(id, "/cloturer"));
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.json()["error"], "DatabaseError");
  // The pause was folded before the status write failed: both are undone.
  EXPECT_EQ(s.instantane(), avant);
  EXPECT_EQ(s.appel("GET", ronde(id)).json()["ronde"]["en_pause"], true);
}

TEST(Rondes, DemarragesConcurrents) {
  Serveur s;
  Ecoute ws(s);
  constexpr int kTournois = 3;
  constexpr int kRondes = 4;
  for (int n = 0; n < kTournois; ++n) {
    SCOPED_TRACE(n);
    auto t = s.tournoi({.nb_equipes = 6, .nb_rondes = kRondes});
    std::vector<std::int64_t> ids;
    for (int i = 0; i < kRondes; ++i) {
      auto g = s.appel("POST", "/api/tournois/" + str(t.id) + "/rondes/suivante");
      ASSERT_EQ(g.status, 201u);
      ids.push_back(g.json()["ronde"]["id"]);
    }
    auto reponses =
        ensemble(kRondes, [&](int i) { return s.appel("PUT", ronde(ids[i], "/demarrer")); });
    int gagnant = -1;
    for (int i = 0; i < kRondes; ++i) {
      if (reponses[i].status == 200u) {
        EXPECT_EQ(gagnant, -1) << "deux démarrages acceptés";
        gagnant = i;
      }
    }
    ASSERT_NE(gagnant, -1);
    const std::string conflit =
        erreur("Conflict", "Conflit : La ronde #" + str(ids[gagnant]) + " (n°" + str(gagnant + 1) +
                               ") est déjà en cours. Clôturez-la avant d'en démarrer une autre.");
    for (int i = 0; i < kRondes; ++i) {
      if (i != gagnant) {
        EXPECT_EQ(reponses[i].body, conflit);
      }
    }
    EXPECT_EQ(s.entier("SELECT COUNT(*) FROM rondes WHERE statut = 'en_cours' AND id_tournoi = " +
                       str(t.id)),
              1);
    s.cloturer_tournoi(t.id);
  }
  // Per tournament: created, started, its rounds generated, one round started, closed.
  constexpr std::size_t kEvenements = kTournois * (kRondes + 4);
  const auto recus = ws.attendre(kEvenements);
  EXPECT_EQ(recus.size(), kEvenements);
  std::size_t demarrees = 0;
  for (const auto& r : recus)
    demarrees += r.find(R"("type":"ronde_demarree")") != std::string::npos;
  EXPECT_EQ(demarrees, static_cast<std::size_t>(kTournois));
}

TEST(Rondes, PausesEtReprisesConcurrentes) {
  Serveur s;
  auto t = s.tournoi();
  const std::int64_t id = s.graine().ronde(t.id, 1, "en_cours");
  const std::string chemin_pause = ronde(id, "/pause");
  const std::string chemin_reprise = ronde(id, "/reprendre");
  constexpr int kN = 6;

  // Racing pauses: one opens the pause, the others find it open.
  auto pauses = ensemble(kN, [&](int) { return s.appel("PUT", chemin_pause); });
  int ouvertes = 0;
  for (const auto& r : pauses) {
    if (r.status == 200u) {
      ++ouvertes;
    } else {
      EXPECT_EQ(r.body, erreur("Conflict", "Conflit : La ronde est déjà en pause"));
    }
  }
  EXPECT_EQ(ouvertes, 1);

  // Racing resumes of a pause 1000 s old: one ends it, and it is counted once.
  s.executer("UPDATE rondes SET pause_debut = datetime('now', '-1000 seconds') WHERE id = " +
             str(id));
  auto reprises = ensemble(kN, [&](int) { return s.appel("PUT", chemin_reprise); });
  int fermees = 0;
  for (const auto& r : reprises) {
    if (r.status == 200u) {
      ++fermees;
    } else {
      EXPECT_EQ(r.body, erreur("Conflict", "Conflit : La ronde n'est pas en pause"));
    }
  }
  EXPECT_EQ(fermees, 1);
  const std::int64_t duree =
      s.entier("SELECT duree_pause_secondes FROM rondes WHERE id = " + str(id));
  EXPECT_GE(duree, 1000);
  EXPECT_LT(duree, 2000);

  // A storm of pauses and resumes: the total is exactly the sum of the resumes' lengths.
  auto tempete = ensemble(2 * kN, [&](int i) {
    HttpResponse derniere;
    for (int k = 0; k < 10; ++k) {
      derniere = s.appel("PUT", (i + k) % 2 ? chemin_pause : chemin_reprise);
      EXPECT_TRUE(derniere.status == 200u || derniere.status == 409u) << derniere.body;
    }
    return derniere;
  });
  const std::regex ligne("▶ Ronde #" + str(id) + " reprise après ([0-9]+)s de pause");
  const std::string c = s.console_synced();
  std::int64_t somme = 0;
  std::size_t n_reprises = 0;
  for (std::sregex_iterator it(c.begin(), c.end(), ligne), fin; it != fin; ++it) {
    somme += std::stoll((*it)[1]);
    ++n_reprises;
  }
  EXPECT_EQ(s.entier("SELECT duree_pause_secondes FROM rondes WHERE id = " + str(id)), somme);
  const std::size_t n_pauses = s.logged_count("⏸ Ronde #" + str(id) + " mise en pause");
  const bool en_pause =
      s.entier("SELECT pause_debut IS NOT NULL FROM rondes WHERE id = " + str(id)) != 0;
  EXPECT_EQ(n_pauses, n_reprises + (en_pause ? 1 : 0));
}

TEST(Rondes, RepriseEtClotureConcurrentes) {
  Serveur s;
  auto t = s.tournoi();
  const std::int64_t id = s.graine().ronde(t.id, 1, "en_cours");
  ASSERT_EQ(s.appel("PUT", ronde(id, "/pause")).status, 200u);
  s.executer("UPDATE rondes SET pause_debut = datetime('now', '-1000 seconds') WHERE id = " +
             str(id));
  constexpr int kN = 8;
  auto reponses = ensemble(
      kN, [&](int i) { return s.appel("PUT", ronde(id, i % 2 ? "/reprendre" : "/cloturer")); });
  int clotures = 0;
  for (int i = 0; i < kN; i += 2) clotures += reponses[i].status == 200u;
  EXPECT_EQ(clotures, 1);
  // Whoever ends the pause, the resume or the close, it is counted once.
  const std::int64_t duree =
      s.entier("SELECT duree_pause_secondes FROM rondes WHERE id = " + str(id));
  EXPECT_GE(duree, 1000);
  EXPECT_LT(duree, 2000);
  EXPECT_EQ(s.entier("SELECT pause_debut IS NULL AND statut = 'terminee' FROM rondes WHERE id = " +
                     str(id)),
            1);
}

}  // namespace
