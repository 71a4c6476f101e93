// /api/matchs over the real server: the read, score entry and correction with their replies,
// events and lines, the refusals (negative scores, ties, byes, rounds not running) with nothing
// written, the automatic close, exact score differences, and many referees scoring one round
// at once. Ends with a whole Swiss tournament run over HTTP alone.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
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

// Shortens the building of the paths and SQL below.
std::string str(std::int64_t v) {
  return std::to_string(v);
}

// points, nb_victoires, nb_defaites, nb_byes of every team of the tournament, by team id.
using Totaux = std::map<std::int64_t, std::vector<std::int64_t>>;

// Reads the totals stored in table equipes for the tournament, one entry per team, in the order
// points, victories, defeats, byes.
Totaux stockes(Serveur& s, std::int64_t id_tournoi) {
  Totaux t;
  for (const auto& l : s.entiers("SELECT id, points, nb_victoires, nb_defaites, nb_byes FROM "
                                 "equipes WHERE id_tournoi = " +
                                 str(id_tournoi))) {
    t[l[0]] = {l[1], l[2], l[3], l[4]};
  }
  return t;
}

// The same totals recomputed from the stored matches alone.
Totaux recalcules(Serveur& s, std::int64_t id_tournoi, std::int64_t pv, std::int64_t pd,
                  std::int64_t pb) {
  // Every team starts at zero so that a team with no finished match still compares equal to its
  // entry in stockes, which lists every team.
  Totaux t;
  for (const auto& [id, v] : stockes(s, id_tournoi)) t[id] = {0, 0, 0, 0};
  const std::string de =
      " FROM matchs m JOIN rondes r ON r.id = m.id_ronde WHERE r.id_tournoi = " + str(id_tournoi);
  for (const auto& l : s.entiers("SELECT m.id_equipe_1, m.id_equipe_2, m.score_equipe_1, "
                                 "m.score_equipe_2" +
                                 de + " AND m.statut = 'termine'")) {
    // Ties are refused at entry, so when gagne_1 is false, team 2 won.
    const bool gagne_1 = l[2] > l[3];
    auto& g = t[gagne_1 ? l[0] : l[1]];
    auto& p = t[gagne_1 ? l[1] : l[0]];
    // The winner gains pv and one victory. The loser gains pd and one defeat.
    g[0] += pv;
    g[1] += 1;
    p[0] += pd;
    p[2] += 1;
  }
  // A bye has only team 1, which gains pb and one bye.
  for (const auto& l : s.entiers("SELECT m.id_equipe_1" + de + " AND m.statut = 'bye'")) {
    t[l[0]][0] += pb;
    t[l[0]][3] += 1;
  }
  return t;
}

// With five teams, round 1 pairs A-B and C-D and gives one team a bye.
TEST(Matchs, Lecture) {
  Serveur s;
  auto e = s.lancer_tournoi({.nb_equipes = 5});
  auto r = s.appel("GET", "/api/matchs/" + str(e.ronde.matchs[0]));
  ASSERT_EQ(r.status, 200u) << r.body;
  // rfind at position 0 checks that the reply begins with this text, so match is the outer key and
  // arbitre_equipe_id comes first inside it.
  EXPECT_EQ(r.body.rfind(R"({"match":{"arbitre_equipe_id":)", 0), 0u) << r.body;
  EXPECT_EQ(r.json()["match"]["nom_equipe_1"], "A");
  EXPECT_EQ(r.json()["match"]["nom_equipe_2"], "B");
  EXPECT_EQ(r.json()["match"]["tour_numero"], 1);

  auto bye = s.appel("GET", "/api/matchs/" + str(e.ronde.bye.value()));
  ASSERT_EQ(bye.status, 200u);
  EXPECT_TRUE(bye.json()["match"]["id_equipe_2"].is_null());
  EXPECT_TRUE(bye.json()["match"]["nom_equipe_2"].is_null());
  EXPECT_EQ(bye.json()["match"]["statut"], "bye");

  // Match 999 does not exist, so the reply is a 404 with a NotFound body.
  auto absent = s.appel("GET", "/api/matchs/999");
  EXPECT_EQ(absent.status, 404u);
  EXPECT_EQ(absent.body, erreur("NotFound", "Ressource non trouvée : Match #999"));
}

TEST(Matchs, RefusSansRienEcrire) {
  Serveur s;
  // Round 1 generated and left waiting; round 2 generated after it and started.
  auto t = s.tournoi({.nb_equipes = 5});
  const auto attente = test_support::ronde_generee(
      s.exiger(201, "POST", "/api/tournois/" + str(t.id) + "/rondes/suivante"));
  const std::int64_t id_attente = attente.id;
  const std::int64_t en_attente = attente.matchs[0];
  const auto e = s.ouvrir_ronde_suivante(t.id);
  ASSERT_TRUE(e);
  Ecoute ws(s);

  const std::string negatif =
      erreur("BadRequest", "Requête invalide : Les scores doivent être positifs (>= 0)");
  const std::string egalite =
      erreur("BadRequest", "Requête invalide : Un match ne peut pas se terminer sur une égalité");
  struct Cas {
    const char* nom;
    std::int64_t match, s1, s2;
    unsigned status;
    std::string corps;
  };
  // The first case pairs a negative score with an unknown match and gets 400, not 404: the scores
  // are checked before the match is looked up.
  const Cas cas[] = {
      {"négatif, match inconnu", 999, -1, 3, 400, negatif},
      {"négatif second", e->matchs[0], 25, -1, 400, negatif},
      {"match inconnu", 999, 25, 20, 404, erreur("NotFound", "Ressource non trouvée : Match #999")},
      {"bye", e->bye.value(), 25, 20, 400,
       erreur("BadRequest", "Requête invalide : Impossible de saisir un score pour un match bye")},
      {"ronde en attente", en_attente, 25, 20, 422,
       erreur("UnprocessableEntity", "Opération non autorisée : La ronde #" + str(id_attente) +
                                         " n'est pas en cours (statut: en_attente). Démarrez la "
                                         "ronde avant de saisir des scores.")},
      {"égalité 0-0", e->matchs[0], 0, 0, 400, egalite},
      {"égalité 25-25", e->matchs[1], 25, 25, 400, egalite},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The snapshot taken before each case must equal the one taken after, which proves that a
    // refusal writes nothing.
    const std::string avant = s.instantane();
    auto r = s.score(c.match, c.s1, c.s2);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.corps);
    EXPECT_EQ(s.instantane(), avant);
  }
  // A score outside the 32-bit range, or missing, is the frame's plain-text refusal.
  auto hors = s.score(e->matchs[0], 2147483648, 0);
  EXPECT_EQ(hors.status, 422u);
  EXPECT_EQ(hors.body.rfind("Failed to deserialize the JSON body into the target type: ", 0), 0u);
  EXPECT_EQ(s.logged_count("Score saisi"), 0u);

  // The listener has been open since before the refusals, yet it receives exactly one event, and
  // that event is for this accepted score.
  ASSERT_EQ(s.score(e->matchs[0], 25, 20).status, 200u);
  const auto recus = ws.attendre(1);
  ASSERT_EQ(recus.size(), 1u);
  EXPECT_NE(recus[0].find(R"("match_id":)" + str(e->matchs[0])), std::string::npos);
}

// Four teams give A-B and C-D. A win earns 3 points and a defeat 1.
TEST(Matchs, SaisieCorrectionEtClotureAutomatique) {
  Serveur s;
  auto e = s.lancer_tournoi({.nb_equipes = 4, .points_victoire = 3, .points_defaite = 1});
  const std::int64_t t = e.id;
  const auto& eq = e.equipes;  // A-B, C-D
  Ecoute ws(s);

  auto r = s.score(e.ronde.matchs[0], 25, 18);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.body.rfind(R"({"classement":[{"buchholz":)", 0), 0u) << r.body;
  EXPECT_EQ(r.json()["est_correction"], false);
  EXPECT_EQ(r.json()["ronde_cloturee"], false);
  EXPECT_EQ(r.json()["match"]["statut"], "termine");
  EXPECT_EQ(r.json()["match"]["score_equipe_1"], 25);
  EXPECT_EQ(r.json()["match"]["score_equipe_2"], 18);
  const json::Value& tete = r.json()["classement"][0];
  // A beat B 25-18, which gives A 3 points and a difference of 7. Its buchholz of 1.0 equals the
  // one point of B, its only opponent.
  EXPECT_EQ(tete, (json::Value{{"buchholz", 1.0},
                               {"buchholz_tronque", 1.0},
                               {"diff_points", 7},
                               {"id", eq[0]},
                               {"nb_byes", 0},
                               {"nb_defaites", 0},
                               {"nb_victoires", 1},
                               {"nom", "A"},
                               {"points", 3},
                               {"rang", 1}}));
  // The span shows the payload as debug text and the match id. The log line itself ends with the
  // match_id and score fields.
  const std::string span = "saisir_score{id=" + str(e.ronde.matchs[0]) +
                           " payload=SaisieScore { score_equipe_1: 25, score_equipe_2: 18 } "
                           "match_id=" +
                           str(e.ronde.matchs[0]) + "}: korvane::api::matchs: ";
  EXPECT_EQ(s.logged_count(span + "✅ Score saisi pour le match #" + str(e.ronde.matchs[0]) +
                           " match_id=" + str(e.ronde.matchs[0]) + " score_eq1=25 score_eq2=18\n"),
            1u)
      << s.console_synced();

  // The correction reverses the result: B now wins. A's first credits are withdrawn rather than
  // added to, which leaves A at 1,0,1,0 and B at 3,1,0,0.
  auto c = s.score(e.ronde.matchs[0], 18, 25);
  ASSERT_EQ(c.status, 200u) << c.body;
  EXPECT_EQ(c.json()["est_correction"], true);
  EXPECT_EQ(s.logged_count("korvane::api::matchs: ✏️  Score corrigé pour le match #" +
                           str(e.ronde.matchs[0]) + " match_id=" + str(e.ronde.matchs[0]) +
                           " score_eq1=18 score_eq2=25\n"),
            1u);
  EXPECT_EQ(stockes(s, t)[eq[0]], (std::vector<std::int64_t>{1, 0, 1, 0}));
  EXPECT_EQ(stockes(s, t)[eq[1]], (std::vector<std::int64_t>{3, 1, 0, 0}));

  // The last pending score closes the round; no "ronde_cloturee" event goes out for it.
  auto derniere = s.score(e.ronde.matchs[1], 0, 25);
  ASSERT_EQ(derniere.status, 200u) << derniere.body;
  EXPECT_EQ(derniere.json()["ronde_cloturee"], true);
  EXPECT_EQ(s.appel("GET", "/api/rondes/" + str(e.ronde.id)).json()["ronde"]["statut"], "terminee");

  const std::string avant = s.instantane();
  // Once the round is terminee, a score is refused with 422 and the snapshot stays unchanged.
  auto tard = s.score(e.ronde.matchs[1], 25, 0);
  EXPECT_EQ(tard.status, 422u);
  EXPECT_EQ(tard.body, erreur("UnprocessableEntity",
                              "Opération non autorisée : La ronde #" + str(e.ronde.id) +
                                  " n'est pas en cours (statut: terminee). Démarrez la ronde "
                                  "avant de saisir des scores."));
  EXPECT_EQ(s.instantane(), avant);

  const auto score_event = [&](std::int64_t m, bool correction, int s1, int s2) {
    return evenement("score_mis_a_jour", {{"est_correction", correction},
                                          {"id_tournoi", t},
                                          {"match_id", m},
                                          {"score_equipe_1", s1},
                                          {"score_equipe_2", s2}});
  };
  // Exactly three events arrive, in the order the scores were written.
  EXPECT_EQ(ws.attendre(3),
            (std::vector<std::string>{score_event(e.ronde.matchs[0], false, 25, 18),
                                      score_event(e.ronde.matchs[0], true, 18, 25),
                                      score_event(e.ronde.matchs[1], false, 0, 25)}));
  // Four teams give no byes, so pb = 2 plays no part here.
  EXPECT_EQ(stockes(s, t), recalcules(s, t, 3, 1, 2));
}

// Two wins of 2147483647-0 give A a difference of 4294967294, which does not fit in 32 bits. The
// test checks both the parsed value and the raw text.
TEST(Matchs, DifferenceDePointsExacte) {
  Serveur s;
  constexpr std::int64_t max = 2147483647;
  auto e = s.lancer_tournoi({.nb_equipes = 4});
  ASSERT_EQ(s.score(e.ronde.matchs[0], max, 0).status, 200u);  // A-B
  // C wins 1-0, so after losing 0-max to A in round 2, C's difference is 1 - max.
  ASSERT_EQ(s.score(e.ronde.matchs[1], 1, 0).status, 200u);    // C-D, closes the round
  const auto e2 = s.ouvrir_ronde_suivante(e.id);               // A-C, B-D
  ASSERT_TRUE(e2);
  ASSERT_EQ(s.paires(e2->id), (std::vector<std::string>{"A-C", "B-D"}));
  auto r = s.score(e2->matchs[0], max, 0);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["classement"][0]["nom"], "A");
  EXPECT_EQ(r.json()["classement"][0]["diff_points"].get<std::int64_t>(), 2 * max);
  EXPECT_NE(r.body.find(R"("diff_points":4294967294)"), std::string::npos) << r.body;
  for (const auto& l : r.json()["classement"]) {
    if (l["nom"] == "C") {
      EXPECT_EQ(l["diff_points"].get<std::int64_t>(), 1 - max);
    }
  }
}

// Referee i scores match i/2, so referees 0 and 1 share match 0. Odd referees make team 1 win 10+i
// to 3, even ones make team 2 win 2 to 20+i.
TEST(Matchs, ArbitresConcurrentsSurUneRonde) {
  Serveur s;
  // 18 teams on 9 courts: nine matches in one wave; two referees race on each of the first
  // eight, the ninth closes the round afterwards.
  auto e = s.lancer_tournoi(
      {.nb_equipes = 18, .nb_terrains = 9, .points_victoire = 3, .points_defaite = 1});
  ASSERT_EQ(e.ronde.matchs.size(), 9u);
  Ecoute ws(s);
  constexpr int kArbitres = 16;
  auto reponses = ensemble(kArbitres, [&](int i) {
    const std::int64_t match = e.ronde.matchs[i / 2];
    return i % 2 ? s.score(match, 10 + i, 3) : s.score(match, 2, 20 + i);
  });
  std::map<std::int64_t, int> premieres;
  for (int i = 0; i < kArbitres; ++i) {
    ASSERT_EQ(reponses[i].status, 200u) << reponses[i].body;
    EXPECT_EQ(reponses[i].json()["ronde_cloturee"], false);
    // The comparison adds 1 for each reply that was not a correction. Exactly one reply per match
    // is a first entry, whichever referee wins the race.
    premieres[e.ronde.matchs[i / 2]] += reponses[i].json()["est_correction"] == false;
  }
  for (const auto& [match, n] : premieres) EXPECT_EQ(n, 1) << "match " << match;

  // Match 8 was left pending, so none of the 16 replies closed the round. This ninth score does.
  auto fin = s.score(e.ronde.matchs[8], 25, 23);
  ASSERT_EQ(fin.status, 200u);
  EXPECT_EQ(fin.json()["ronde_cloturee"], true);
  const std::int64_t t = e.id;
  EXPECT_EQ(stockes(s, t), recalcules(s, t, 3, 1, 2));
  // The standings of the last reply agree with the stored totals.
  const Totaux totaux = stockes(s, t);
  for (const auto& l : fin.json()["classement"]) {
    EXPECT_EQ(l["points"].get<std::int64_t>(), totaux.at(l["id"].get<std::int64_t>())[0]);
  }
  // 16 score events plus this last one make 17, with no close event.
  EXPECT_EQ(ws.attendre(kArbitres + 1).size(), static_cast<std::size_t>(kArbitres + 1));
}

// Referee i uses match i % 2, so each match gets 16 referees × 40 entries = 640 events. The second
// score i*40+n+30 is different for every entry.
TEST(Matchs, LesEvenementsSuiventLOrdreDesEnregistrements) {
  Serveur s;
  auto e = s.lancer_tournoi({.nb_equipes = 6, .nb_terrains = 3});
  ASSERT_EQ(e.ronde.matchs.size(), 3u);
  Ecoute ws(s);
  // Referees correcting the same two matches at once, each score its own: a browser that
  // applies the events in the order they come must end on the stored score, and sees the
  // first entry of a match first.
  constexpr int kArbitres = 32, kSaisies = 40;
  // The hub holds 128 events for a client that falls behind, then drops the oldest (and says
  // so): a referee sends only while fewer than 64 scores sent are still unseen by the listener,
  // so that it loses none however slowly its thread is scheduled.
  constexpr std::size_t kEnAvance = 64;
  std::atomic<std::size_t> envoyees{0};
  // The CAS loop takes a slot only while fewer than 64 sent scores are unseen. A failed
  // compare_exchange_weak reloads n and tries again. wait_until retries until a slot is free, and
  // false means the listener stopped.
  const auto reserver = [&] {
    return test_support::wait_until([&] {
      for (std::size_t n = envoyees.load(); n < ws.nb_recus() + kEnAvance;) {
        if (envoyees.compare_exchange_weak(n, n + 1)) return true;
      }
      return false;
    });
  };
  auto reponses = ensemble(kArbitres, [&](int i) {
    HttpResponse derniere;
    for (int n = 0; n < kSaisies; ++n) {
      // The body records why the referee stopped so that the assertion below can print it.
      if (!reserver()) {
        derniere = {};
        derniere.body = "the listener stopped receiving";
        break;
      }
      derniere = s.score(e.ronde.matchs[i % 2], 25, i * kSaisies + n + 30);
      if (derniere.status != 200) break;
    }
    return derniere;
  });
  for (const auto& r : reponses) ASSERT_EQ(r.status, 200u) << r.body;
  const auto recus = ws.attendre(kArbitres * kSaisies);
  // The console must report no event dropped by the hub.
  EXPECT_EQ(test_support::retards(s.console_synced()).perdus, 0u);
  ASSERT_EQ(recus.size(), static_cast<std::size_t>(kArbitres * kSaisies));
  std::map<std::int64_t, std::vector<json::Value>> par_match;
  for (const auto& texte : recus) {
    auto data = json::Value::parse(texte)["data"];
    par_match[data["match_id"].get<std::int64_t>()].push_back(data);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(e.ronde.matchs[i]);
    const auto& evenements = par_match[e.ronde.matchs[i]];
    ASSERT_EQ(evenements.size(), static_cast<std::size_t>(kArbitres / 2 * kSaisies));
    for (std::size_t n = 0; n < evenements.size(); ++n) {
      // Only a match's first event is not a correction, so events arrive in the order the scores
      // were stored.
      EXPECT_EQ(evenements[n]["est_correction"], n > 0) << n;
    }
    const auto stocke = s.appel("GET", "/api/matchs/" + str(e.ronde.matchs[i])).json()["match"];
    // The last event carries the stored score, so a browser that applies the events in order ends
    // on it.
    EXPECT_EQ(evenements.back()["score_equipe_2"], stocke["score_equipe_2"]);
  }
}

// The pause is set before the last score, so the automatic close must also fold the pause into the
// same write that the trigger aborts.
TEST(Matchs, UneClotureAutomatiqueEchoueeAnnuleLaSaisie) {
  Serveur s;
  auto e = s.lancer_tournoi({.nb_equipes = 4});
  ASSERT_EQ(s.score(e.ronde.matchs[0], 25, 20).status, 200u);
  ASSERT_EQ(s.appel("PUT", "/api/rondes/" + str(e.ronde.id) + "/pause").status, 200u);
  s.executer(
      "CREATE TRIGGER cloture_refusee BEFORE UPDATE OF statut ON rondes "
      "WHEN NEW.statut = 'terminee' BEGIN SELECT RAISE(ABORT, 'clôture refusée'); END");
  const std::string avant = s.instantane();
  // The last score sets off the automatic close, and the trigger aborts it. The reply is a 500
  // with DatabaseError.
  auto r = s.score(e.ronde.matchs[1], 25, 20);
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.json()["error"], "DatabaseError");
  // Score, credits, folded pause: all undone with the failed close.
  EXPECT_EQ(s.instantane(), avant);

  // Once the trigger is dropped, the same score succeeds as a first entry and closes the round,
  // which shows that the failed one left no trace.
  s.executer("DROP TRIGGER cloture_refusee");
  auto ok = s.score(e.ronde.matchs[1], 25, 20);
  ASSERT_EQ(ok.status, 200u) << ok.body;
  EXPECT_EQ(ok.json()["ronde_cloturee"], true);
  EXPECT_EQ(ok.json()["est_correction"], false);
}

// Seven teams give one bye per round, so three rounds sum to three byes. Each round counts two
// events for its opening, two for the pause and resume, and one per score.
TEST(Matchs, UnTournoiSuisseEntierParHttp) {
  Serveur s;
  constexpr int kRondes = 3;
  auto t = s.tournoi({.nb_equipes = 7, .nb_terrains = 2, .nb_rondes = kRondes});
  Ecoute ws(s);
  std::set<std::string> rencontres;
  std::size_t evenements = 0;
  for (int n = 1; n <= kRondes; ++n) {
    SCOPED_TRACE(n);
    const auto e = s.ouvrir_ronde_suivante(t.id);
    ASSERT_TRUE(e);
    evenements += 2;
    // Pause and resume in the middle of the round.
    ASSERT_EQ(s.appel("PUT", "/api/rondes/" + str(e->id) + "/pause").status, 200u);
    ASSERT_EQ(s.appel("PUT", "/api/rondes/" + str(e->id) + "/reprendre").status, 200u);
    evenements += 2;
    ASSERT_TRUE(e->bye);
    for (std::size_t i = 0; i < e->matchs.size(); ++i) {
      // Team 1 wins each match 25 to 15+i, so every score differs.
      auto r = s.score(e->matchs[i], 25, 15 + static_cast<int>(i));
      ASSERT_EQ(r.status, 200u) << r.body;
      // Only the last score of a round closes it.
      EXPECT_EQ(r.json()["ronde_cloturee"], i + 1 == e->matchs.size());
      ++evenements;
    }
    for (const auto& p : s.paires(e->id)) {
      if (p.ends_with("-bye")) continue;
      // Both orders of each pair are inserted, so a rematch in either order fails. The reversal
      // with substr(2) and substr(0, 1) relies on one-letter team names.
      EXPECT_TRUE(rencontres.insert(p).second) << "revanche " << p;
      EXPECT_TRUE(rencontres.insert(p.substr(2) + "-" + p.substr(0, 1)).second);
    }
  }
  // After all the tournament's rounds, asking for another one is refused with 422.
  auto refus = s.appel("POST", "/api/tournois/" + str(t.id) + "/rondes/suivante");
  EXPECT_EQ(refus.status, 422u);
  EXPECT_EQ(s.entier("SELECT COUNT(*) FROM rondes WHERE statut = 'terminee' AND id_tournoi = " +
                     str(t.id)),
            kRondes);
  EXPECT_EQ(s.entier("SELECT SUM(nb_byes) FROM equipes WHERE id_tournoi = " + str(t.id)), kRondes);
  EXPECT_EQ(stockes(s, t.id), recalcules(s, t.id, 3, 1, 2));
  EXPECT_EQ(ws.attendre(evenements).size(), evenements);
}

}  // namespace
