// The final phase over the real server: one tournament from its Swiss standings to both group
// finals, and the first tours that groups of every size get (bracket, byes, names, courts).

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "support/phase_finale.hpp"
#include "support/serveur.hpp"

namespace {

using test_support::creation;
using test_support::Graine;
using test_support::Serveur;
using test_support::sets;
using test_support::Tournoi;

// The first tour of a group in one line: "{nom} [{nb_terrains}]" then each match by position as
// "{rank}-{rank}@{court}" ("-" without court) or "{rank}-bye"; checks on the way what every
// first tour shares (numero 1, "en_attente", byes already won by their only team).
std::string premier_tour(const json::Value& groupe, const std::vector<std::int64_t>& classement) {
  const auto& tours = groupe.at("tours");
  if (tours.size() != 1) return fmt::format("{} tours", tours.size());
  const auto& tour = tours[0].at("tour");
  EXPECT_EQ(tour.at("numero"), 1);
  EXPECT_EQ(tour.at("statut"), "en_attente");
  auto rang = [&](const json::Value& id) {
    const auto it = std::find(classement.begin(), classement.end(), id.get<std::int64_t>());
    return std::to_string(it - classement.begin() + 1);
  };
  std::string ligne = fmt::format("{} [{}]", tour.at("nom").get<std::string>(),
                                  tour.at("nb_terrains").get<std::int64_t>());
  int position = 0;
  for (const auto& m : tours[0].at("matchs")) {
    EXPECT_EQ(m.at("position_bracket"), position++);
    EXPECT_TRUE(m.at("score_sets_equipe_1").is_null());
    if (m.at("est_bye").get<bool>()) {
      EXPECT_TRUE(m.at("id_equipe_2").is_null());
      EXPECT_TRUE(m.at("terrain_numero").is_null());
      EXPECT_EQ(m.at("gagnant_id"), m.at("id_equipe_1"));
      EXPECT_EQ(m.at("statut"), "termine");
      ligne += fmt::format(" {}-bye", rang(m.at("id_equipe_1")));
    } else {
      EXPECT_TRUE(m.at("gagnant_id").is_null());
      EXPECT_EQ(m.at("statut"), "en_attente");
      const auto& terrain = m.at("terrain_numero");
      ligne += fmt::format(" {}-{}@{}", rang(m.at("id_equipe_1")), rang(m.at("id_equipe_2")),
                           terrain.is_null() ? "-" : std::to_string(terrain.get<std::int64_t>()));
    }
  }
  return ligne;
}

struct Taille {
  int equipes;
  std::uint32_t qualifies;
  std::int32_t terrains;
  const char* haut;
  const char* bas;
};

const Taille kTailles[] = {
    {4, 2, 1, "Finale [1] 1-2@1", "Finale [0] 3-4@-"},
    {5, 2, 2, "Finale [1] 1-2@1", "Demi-finale [1] 3-bye 4-5@1"},
    {6, 2, 2, "Finale [1] 1-2@1", "Demi-finale [1] 3-6@1 4-5@2"},
    {8, 4, 1, "Demi-finale [1] 1-4@1 2-3@2", "Demi-finale [0] 5-8@- 6-7@-"},
    {10, 4, 3, "Demi-finale [1] 1-4@1 2-3@2", "Quart de finale [2] 5-bye 6-bye 7-10@1 8-9@2"},
    {11, 8, 5, "Quart de finale [3] 1-8@1 2-7@2 3-6@3 4-5@4", "Demi-finale [2] 9-bye 10-11@1"},
    {12, 2, 4, "Finale [1] 1-2@1",
     "Huitième de finale [3] 3-bye 4-bye 5-bye 6-bye 7-bye 8-bye 9-12@1 10-11@2"},
    {12, 9, 2, "Huitième de finale [1] 1-bye 2-bye 3-bye 4-bye 5-bye 6-bye 7-bye 8-9@1",
     "Demi-finale [1] 10-bye 11-12@1"},
    // The largest court count a tournament accepts: courts × teams needs more than 32 bits.
    {4, 2, 2147483647, "Finale [1073741823] 1-2@1", "Finale [1073741824] 3-4@1"},
};

class PhaseFinaleParcours : public test_support::AvecServeur<PhaseFinaleParcours> {
 protected:
  static void SetUpTestSuite() {
    serveur_ = new Serveur(
        {.env = {{"KORVANE_LOG", "korvane=debug,http=info"}}, .semer = [](Graine& graine) {
           principal_ = new Tournoi(graine.suisse(7, 2));
           tailles_ = new std::vector<Tournoi>();
           for (const auto& t : kTailles) {
             tailles_->push_back(graine.suisse(t.equipes, t.terrains));
           }
           hasard_ = new Tournoi(graine.suisse(7, 2));
         }});
  }
  static void TearDownTestSuite() {
    delete serveur_;
    delete principal_;
    delete tailles_;
    delete hasard_;
  }

  static Tournoi* principal_;
  static std::vector<Tournoi>* tailles_;
  static Tournoi* hasard_;
};

Tournoi* PhaseFinaleParcours::principal_ = nullptr;
std::vector<Tournoi>* PhaseFinaleParcours::tailles_ = nullptr;
Tournoi* PhaseFinaleParcours::hasard_ = nullptr;

std::vector<std::string> cles(const json::Ordered& objet) {
  std::vector<std::string> r;
  for (const auto& [cle, valeur] : objet.items()) r.push_back(cle);
  return r;
}

TEST_F(PhaseFinaleParcours, FromTheSwissStandingsToBothFinals) {
  const auto& t = *principal_;
  const auto& r = t.classement;  // r[0] is rank 1
  const std::string chemin = fmt::format("/api/tournois/{}/phase-finale", t.id);

  // Created: the phase alone, keys in byte order.
  auto reponse = post(chemin, creation(4));
  ASSERT_EQ(reponse.status, 201) << reponse.body;
  EXPECT_EQ(reponse.header("content-type"), "application/json");
  const auto phase = json::Ordered::parse(reponse.body);
  EXPECT_EQ(cles(phase),
            (std::vector<std::string>{"date_creation", "id", "id_tournoi", "mode_appariement",
                                      "nb_qualifies_haut", "statut"}));
  EXPECT_EQ(phase["statut"], "en_attente");
  EXPECT_EQ(phase["id_tournoi"], t.id);
  EXPECT_EQ(phase["nb_qualifies_haut"], 4);
  EXPECT_EQ(phase["mode_appariement"], "classement");
  const std::string date = phase["date_creation"];
  EXPECT_EQ(date.size(), 19u);
  EXPECT_EQ(date[10], ' ');
  const std::int64_t id_phase = phase["id"];

  // Read before the start: the phase in field order and two empty groups.
  reponse = get(chemin);
  ASSERT_EQ(reponse.status, 200) << reponse.body;
  EXPECT_EQ(reponse.body,
            fmt::format(R"({{"phase":{{"id":{},"id_tournoi":{},"statut":"en_attente",)"
                        R"("nb_qualifies_haut":4,"mode_appariement":"classement",)"
                        R"("date_creation":"{}"}},"haut":{{"tours":[]}},"bas":{{"tours":[]}}}})",
                        id_phase, t.id, date));

  // Started: ranks 1-4 above with one court, ranks 5-7 below with the other and a bye.
  reponse = post(fmt::format("/api/phase-finale/{}/demarrer", id_phase));
  ASSERT_EQ(reponse.status, 200) << reponse.body;
  auto vue = reponse.json();
  EXPECT_EQ(vue["phase"]["statut"], "en_cours");
  EXPECT_EQ(premier_tour(vue["haut"], r), "Demi-finale [1] 1-4@1 2-3@2");
  EXPECT_EQ(premier_tour(vue["bas"], r), "Demi-finale [1] 5-bye 6-7@1");
  EXPECT_EQ(get(chemin).body, reponse.body);
  // Every object of the view in field order.
  const auto ordonne = json::Ordered::parse(reponse.body);
  EXPECT_EQ(cles(ordonne), (std::vector<std::string>{"phase", "haut", "bas"}));
  EXPECT_EQ(cles(ordonne["haut"]["tours"][0]), (std::vector<std::string>{"tour", "matchs"}));
  EXPECT_EQ(cles(ordonne["haut"]["tours"][0]["tour"]),
            (std::vector<std::string>{"id", "id_phase_finale", "groupe", "numero", "nom", "statut",
                                      "nb_terrains"}));
  EXPECT_EQ(cles(ordonne["bas"]["tours"][0]["matchs"][0]),
            (std::vector<std::string>{"id", "id_tour", "id_equipe_1", "id_equipe_2",
                                      "terrain_numero", "position_bracket", "est_bye", "gagnant_id",
                                      "score_sets_equipe_1", "score_sets_equipe_2", "statut"}));

  const auto& haut = vue["haut"]["tours"][0];
  const auto& bas = vue["bas"]["tours"][0];
  auto saisir = [&](const json::Value& match, const std::vector<std::uint32_t>& l1,
                    const std::vector<std::uint32_t>& l2) {
    auto rep =
        post(fmt::format("/api/matchs-eliminatoires/{}/score", match["id"].get<std::int64_t>()),
             sets(l1, l2));
    EXPECT_EQ(rep.status, 200) << rep.body;
    return json::Ordered::parse(rep.body);
  };
  auto terminer = [&](const json::Value& tour) {
    auto rep =
        post(fmt::format("/api/tours-eliminatoires/{}/terminer", tour["id"].get<std::int64_t>()));
    EXPECT_EQ(rep.status, 200) << rep.body;
    EXPECT_LT(rep.body.find("\"tour_suivant\""), rep.body.find("\"tour_termine\""));
    return rep.json();
  };

  // Scored by sets won, not points: rank 4 takes two sets of three and goes through.
  const auto score = saisir(haut["matchs"][0], {20, 25, 13}, {25, 20, 15});
  EXPECT_EQ(cles(score),
            (std::vector<std::string>{"est_bye", "gagnant_id", "id", "id_equipe_1", "id_equipe_2",
                                      "id_tour", "position_bracket", "score_sets_equipe_1",
                                      "score_sets_equipe_2", "statut", "terrain_numero"}));
  EXPECT_EQ(score["gagnant_id"], r[3]);
  EXPECT_EQ(score["statut"], "termine");
  EXPECT_EQ(score["score_sets_equipe_1"], "[20,25,13]");
  EXPECT_EQ(score["score_sets_equipe_2"], "[25,20,15]");
  EXPECT_EQ(score["terrain_numero"], 1);
  saisir(haut["matchs"][1], {25, 25}, {20, 18});  // rank 2

  // Closing the semi-finals: the final of their winners in bracket order, without court.
  auto ferme = terminer(haut["tour"]);
  EXPECT_EQ(ferme["tour_termine"]["statut"], "terminee");
  EXPECT_EQ(ferme["tour_termine"]["id"], haut["tour"]["id"]);
  const auto finale_haut = ferme["tour_suivant"];
  EXPECT_EQ(finale_haut["tour"]["nom"], "Finale");
  EXPECT_EQ(finale_haut["tour"]["numero"], 2);
  EXPECT_EQ(finale_haut["tour"]["nb_terrains"], 1);
  EXPECT_EQ(finale_haut["tour"]["statut"], "en_attente");
  ASSERT_EQ(finale_haut["matchs"].size(), 1u);
  EXPECT_EQ(finale_haut["matchs"][0]["id_equipe_1"], r[3]);
  EXPECT_EQ(finale_haut["matchs"][0]["id_equipe_2"], r[1]);
  EXPECT_EQ(finale_haut["matchs"][0]["est_bye"], false);
  EXPECT_TRUE(finale_haut["matchs"][0]["terrain_numero"].is_null());

  saisir(finale_haut["matchs"][0], {18, 20}, {25, 25});  // rank 2 wins the upper final
  ferme = terminer(finale_haut["tour"]);
  EXPECT_TRUE(ferme["tour_suivant"].is_null());
  EXPECT_EQ(ferme["tour_termine"]["statut"], "terminee");
  EXPECT_EQ(get(chemin).json()["phase"]["statut"], "en_cours");  // lower group plays on

  // The lower group: the bye's winner meets the winner of the real match.
  saisir(bas["matchs"][1], {25, 25}, {1, 2});  // rank 6
  ferme = terminer(bas["tour"]);
  const auto finale_bas = ferme["tour_suivant"];
  EXPECT_EQ(finale_bas["tour"]["nom"], "Finale");
  EXPECT_EQ(finale_bas["matchs"][0]["id_equipe_1"], r[4]);
  EXPECT_EQ(finale_bas["matchs"][0]["id_equipe_2"], r[5]);
  saisir(finale_bas["matchs"][0], {25, 0, 25}, {0, 25, 0});  // rank 5
  ferme = terminer(finale_bas["tour"]);
  EXPECT_TRUE(ferme["tour_suivant"].is_null());

  // The whole bracket, read back at the end.
  vue = get(chemin).json();
  EXPECT_EQ(vue["phase"]["statut"], "terminee");
  for (const char* groupe : {"haut", "bas"}) {
    ASSERT_EQ(vue[groupe]["tours"].size(), 2u) << groupe;
    for (const auto& tour : vue[groupe]["tours"]) {
      EXPECT_EQ(tour["tour"]["statut"], "terminee");
      for (const auto& m : tour["matchs"]) EXPECT_EQ(m["statut"], "termine");
    }
  }
  EXPECT_EQ(vue["haut"]["tours"][1]["matchs"][0]["gagnant_id"], r[1]);
  EXPECT_EQ(vue["bas"]["tours"][1]["matchs"][0]["gagnant_id"], r[4]);

  // What the log shows: one INFO line per change from the endpoints, the services' own spans,
  // no span named after a handler. The lines come from the console's own thread: wait for them;
  // the counts are of every line logged before each read, so nothing more came after the waits.
  const auto lignes = [](std::string_view texte, std::size_t n) {
    return serveur_->lines_with(texte, n).size();
  };
  EXPECT_EQ(lignes(fmt::format(" INFO request{{method=POST uri={} version=HTTP/1.1}}: "
                               "korvane::api::phase_finale: Phase finale créée "
                               "tournoi_id={} phase_id={}",
                               chemin, t.id, id_phase),
                   1),
            1u);
  EXPECT_EQ(
      lignes(fmt::format("korvane::api::phase_finale: Phase finale démarrée phase_id={}", id_phase),
             1),
      1u);
  EXPECT_EQ(lignes("korvane::api::phase_finale: Tour éliminatoire terminé tour_id=", 4), 4u);
  EXPECT_EQ(lignes("korvane::api::phase_finale: Score match éliminatoire saisi match_id=", 5), 5u);
  EXPECT_GE(lignes("creer_phase{mode_appariement=Classement}", 1), 1u);
  EXPECT_EQ(serveur_->lines_with("_handler", 0), std::vector<std::string>{});
}

TEST_F(PhaseFinaleParcours, FirstToursByGroupSize) {
  for (std::size_t i = 0; i < std::size(kTailles); ++i) {
    const auto& c = kTailles[i];
    const auto& t = (*tailles_)[i];
    SCOPED_TRACE(fmt::format("{} teams, {} above, {} courts", c.equipes, c.qualifies, c.terrains));
    auto reponse = post(fmt::format("/api/tournois/{}/phase-finale", t.id), creation(c.qualifies));
    ASSERT_EQ(reponse.status, 201) << reponse.body;
    reponse = post(
        fmt::format("/api/phase-finale/{}/demarrer", reponse.json()["id"].get<std::int64_t>()));
    ASSERT_EQ(reponse.status, 200) << reponse.body;
    const auto vue = reponse.json();
    EXPECT_EQ(premier_tour(vue["haut"], t.classement), c.haut);
    EXPECT_EQ(premier_tour(vue["bas"], t.classement), c.bas);
  }
}

TEST_F(PhaseFinaleParcours, AtRandomTheByeStaysWithTheBestSeed) {
  const auto& t = *hasard_;
  auto reponse = post(fmt::format("/api/tournois/{}/phase-finale", t.id), creation(3, "aleatoire"));
  ASSERT_EQ(reponse.status, 201) << reponse.body;
  EXPECT_EQ(reponse.json()["mode_appariement"], "aleatoire");
  reponse =
      post(fmt::format("/api/phase-finale/{}/demarrer", reponse.json()["id"].get<std::int64_t>()));
  ASSERT_EQ(reponse.status, 200) << reponse.body;
  const auto vue = reponse.json();
  const auto haut = premier_tour(vue["haut"], t.classement);
  EXPECT_TRUE(haut == "Demi-finale [1] 1-bye 2-3@1" || haut == "Demi-finale [1] 1-bye 3-2@1")
      << haut;
  // Below, ranks 4 to 7 in two matches on courts 1 and 2, each team once.
  std::multiset<std::int64_t> equipes;
  int terrain = 1;
  for (const auto& m : vue["bas"]["tours"][0]["matchs"]) {
    EXPECT_EQ(m["est_bye"], false);
    EXPECT_EQ(m["terrain_numero"], terrain++);
    equipes.insert(m["id_equipe_1"].get<std::int64_t>());
    equipes.insert(m["id_equipe_2"].get<std::int64_t>());
  }
  EXPECT_EQ(equipes, (std::multiset<std::int64_t>(t.classement.begin() + 3, t.classement.end())));
}

}  // namespace
