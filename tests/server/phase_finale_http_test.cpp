// A whole tournament through HTTP alone, as an organiser and referees run it: created, teams
// registered, started, one Swiss round generated, started and scored, then the final phase from
// its creation to both group finals, and the tournament closed. A browser on /ws hears every
// change of the Swiss part and nothing of the final phase.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "json/writer.hpp"
#include "support/ecoute.hpp"
#include "support/phase_finale.hpp"
#include "support/serveur.hpp"

namespace {

using test_support::HttpResponse;

std::int64_t id(const json::Value& objet) {
  return objet.at("id").get<std::int64_t>();
}

TEST(PhaseFinaleHttp, FromCreationToBothFinals) {
  test_support::Serveur s;
  test_support::Ecoute ecoute(s);

  // The Swiss part: 6 teams on 2 courts, one round played.
  test_support::OptionsTournoi options;
  options.nb_equipes = 6;
  options.nb_terrains = 2;
  options.nb_rondes = 1;
  const auto tournoi = s.lancer_tournoi(options);
  const std::string chemin = fmt::format("/api/tournois/{}", tournoi.id);
  std::size_t scores = 0;
  for (const auto match : tournoi.ronde.matchs) {
    ASSERT_EQ(s.score(match, 25, 15 + static_cast<std::int64_t>(scores)).status, 200);
    ++scores;
  }
  ASSERT_EQ(scores, 3u);
  HttpResponse r = s.appel("GET", fmt::format("/api/rondes/{}", tournoi.ronde.id));
  ASSERT_EQ(r.json().at("ronde").at("statut"), "terminee") << r.body;
  std::vector<std::int64_t> rang;  // rang[0] is first in the standings
  const auto classement = s.appel("GET", chemin + "/classement");
  for (const auto& ligne : classement.json().at("classement")) rang.push_back(id(ligne));
  ASSERT_EQ(rang.size(), 6u);

  // The final phase: 4 teams above, 2 below.
  r = s.appel("POST", chemin + "/phase-finale", test_support::creation(4));
  ASSERT_EQ(r.status, 201) << r.body;
  const auto phase = id(r.json());
  r = s.appel("POST", fmt::format("/api/phase-finale/{}/demarrer", phase));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("phase").at("statut"), "en_cours");

  // Team 1 of every match wins two sets to one; each tour is closed once played.
  auto jouer = [&](const json::Value& tour) -> json::Value {
    for (const auto& m : tour.at("matchs")) {
      if (m.at("est_bye").get<bool>()) continue;
      const auto score = s.appel("POST", fmt::format("/api/matchs-eliminatoires/{}/score", id(m)),
                                 test_support::sets({25, 20, 15}, {20, 25, 10}));
      EXPECT_EQ(score.status, 200) << score.body;
      EXPECT_EQ(score.json().at("gagnant_id"), m.at("id_equipe_1"));
    }
    const auto ferme =
        s.appel("POST", fmt::format("/api/tours-eliminatoires/{}/terminer", id(tour.at("tour"))));
    EXPECT_EQ(ferme.status, 200) << ferme.body;
    EXPECT_EQ(ferme.json().at("tour_termine").at("statut"), "terminee");
    return ferme.json().at("tour_suivant");
  };
  const auto demi = r.json().at("haut").at("tours").at(0);
  EXPECT_EQ(demi.at("tour").at("nom"), "Demi-finale");
  const auto finale_haut = jouer(demi);
  ASSERT_FALSE(finale_haut.is_null());
  EXPECT_EQ(finale_haut.at("tour").at("nom"), "Finale");
  EXPECT_EQ(finale_haut.at("matchs").at(0).at("id_equipe_1"), rang[0]);
  EXPECT_EQ(finale_haut.at("matchs").at(0).at("id_equipe_2"), rang[1]);
  EXPECT_TRUE(jouer(finale_haut).is_null());
  const auto finale_bas = r.json().at("bas").at("tours").at(0);
  EXPECT_EQ(finale_bas.at("tour").at("nom"), "Finale");
  EXPECT_TRUE(jouer(finale_bas).is_null());

  const auto vue = s.appel("GET", chemin + "/phase-finale");
  ASSERT_EQ(vue.status, 200);
  EXPECT_EQ(vue.json().at("phase").at("statut"), "terminee");
  EXPECT_EQ(vue.json().at("haut").at("tours").at(1).at("matchs").at(0).at("gagnant_id"), rang[0]);
  EXPECT_EQ(vue.json().at("bas").at("tours").at(0).at("matchs").at(0).at("gagnant_id"), rang[4]);

  // The close is the next event after the round's last score: the final phase sent none.
  s.cloturer_tournoi(tournoi.id);
  std::vector<std::string> types;
  for (const auto& texte : ecoute.attendre(8)) {
    types.push_back(json::Value::parse(texte).at("type").get<std::string>());
  }
  EXPECT_EQ(types,
            (std::vector<std::string>{"tournoi_cree", "tournoi_demarre", "ronde_generee",
                                      "ronde_demarree", "score_mis_a_jour", "score_mis_a_jour",
                                      "score_mis_a_jour", "tournoi_cloture"}))
      << fmt::format("{}", fmt::join(types, ", "));
}

}  // namespace
