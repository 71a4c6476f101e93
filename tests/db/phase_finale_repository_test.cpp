/*
 * Tests for db::repository::phase_finale: one final phase per tournament, its tours in a top and a
 * bottom group, their knockout matches, and the bracket view that nests all three. The fixture
 * seeds tournaments 1 and 2 and four teams of tournament 1; phase() creates tournament 1's phase
 * with 4 top qualifiers in ranking mode. Data goes in through creer, creer_tour and creer_match,
 * then through marquer_vainqueur or saisir_score, and get_avec_bracket reads every level back.
 * texte_sets and debug_sets, which format set scores, are tested on their own.
 */
#include <gtest/gtest.h>

#include <limits>

#include "db/repository/phase_finale.hpp"
#include "support.hpp"

namespace {

namespace repo = db::repository::phase_finale;
using db_test::app_error_of;
using db_test::scalar;
using db_test::sql_error_of;
using db_test::text;
using models::AppError;
using models::phase_finale::GroupeBracket;
using models::phase_finale::ModeAppariement;
using models::phase_finale::StatutMatchEliminatoire;
using models::phase_finale::StatutPhaseFinale;

// Tournaments 1 and 2; teams 1 to 4 in tournament 1.
class PhaseFinaleRepositoryTest : public db_test::Database {
 protected:
  void SetUp() override {
    // Tournament 2 gets no team; it serves to show that lookups by tournament keep tournaments
    // apart.
    conn.execute(
        "INSERT INTO tournois (id, nom) VALUES (1, 'Tournoi'), (2, 'Autre');"
        "INSERT INTO equipes (id, id_tournoi, nom) VALUES (1, 1, 'Aigles'), (2, 1, 'Buses'), "
        "(3, 1, 'Cormorans'), (4, 1, 'Ducs');");
  }
  // A tournament holds only one phase (see 612), so each test calls this helper at most once.
  std::int64_t phase() { return repo::creer(conn, 1, 4, ModeAppariement::Classement).id; }
};

TEST_F(PhaseFinaleRepositoryTest, Phases) {
  // Before any creation, both lookups return nothing rather than failing.
  EXPECT_EQ(repo::get_par_id(conn, 1), std::nullopt);
  EXPECT_EQ(repo::get_par_tournoi(conn, 1), std::nullopt);

  const auto p = repo::creer(conn, 1, 4, ModeAppariement::Aleatoire);
  EXPECT_EQ(p.id_tournoi, 1);
  EXPECT_EQ(p.statut, StatutPhaseFinale::EnAttente);
  EXPECT_EQ(p.nb_qualifies_haut, 4);
  EXPECT_EQ(p.mode_appariement, ModeAppariement::Aleatoire);
  // SQLite's own text: date, blank, time to the second.
  EXPECT_EQ(p.date_creation, text(conn, "SELECT datetime(date_creation) FROM phases_finales"));
  EXPECT_EQ(p.date_creation.size(), 19u);
  EXPECT_EQ(p.date_creation[10], ' ');
  // The struct that creer returns equals the row read back, date text included.
  EXPECT_EQ(repo::get_par_id(conn, p.id), p);
  EXPECT_EQ(repo::get_par_tournoi(conn, 1), p);
  EXPECT_EQ(repo::get_par_tournoi(conn, 2), std::nullopt);

  // A second phase for tournament 1 and a phase for the absent tournament 99 fail with two
  // distinct extended codes, and the count below shows that neither left a row.
  EXPECT_EQ(
      sql_error_of([&] { repo::creer(conn, 1, 2, ModeAppariement::Classement); }).extended_code(),
      2067);
  EXPECT_EQ(
      sql_error_of([&] { repo::creer(conn, 99, 2, ModeAppariement::Classement); }).extended_code(),
      787);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM phases_finales"), 1);

  repo::mettre_a_jour_statut(conn, p.id, StatutPhaseFinale::EnCours);
  repo::mettre_a_jour_statut(conn, p.id, StatutPhaseFinale::EnCours);  // same status: a change
  EXPECT_EQ(repo::get_par_id(conn, p.id)->statut, StatutPhaseFinale::EnCours);
  // An unknown id raises NotFound naming "Phase finale #42".
  const auto missing =
      app_error_of([&] { repo::mettre_a_jour_statut(conn, 42, StatutPhaseFinale::Terminee); });
  EXPECT_EQ(missing.kind(), AppError::Kind::NotFound);
  EXPECT_EQ(missing.payload(), "Phase finale #42");
}

TEST_F(PhaseFinaleRepositoryTest, UnknownStoredTextFailsTheRead) {
  const auto id = phase();
  // Switching check constraints off lets a mode text outside the known values be stored; reading
  // it must then fail rather than fall back to some mode.
  conn.execute("PRAGMA ignore_check_constraints = ON");
  conn.execute("UPDATE phases_finales SET mode_appariement = 'hasard'");
  sql_error_of([&] { repo::get_par_id(conn, id); });
}

TEST_F(PhaseFinaleRepositoryTest, ToursInGroupThenNumberOrder) {
  const auto id = phase();
  // A phase without tours and an unknown phase both give an empty list.
  EXPECT_TRUE(repo::get_tours_par_phase(conn, id).empty());
  EXPECT_TRUE(repo::get_tours_par_phase(conn, 999).empty());

  // Arguments after the phase are group, number, name and court count; the tour starts with the
  // waiting status.
  const auto h1 = repo::creer_tour(conn, id, GroupeBracket::Haut, 1, "Demi-finale", 2);
  EXPECT_EQ(h1.statut, StatutPhaseFinale::EnAttente);
  EXPECT_EQ(h1.nom, "Demi-finale");
  EXPECT_EQ(h1.nb_terrains, 2);
  EXPECT_EQ(repo::get_tour_par_id(conn, h1.id), h1);
  const auto h2 = repo::creer_tour(conn, id, GroupeBracket::Haut, 2, "Finale", 2);
  // A court count of 0 is accepted.
  const auto b1 = repo::creer_tour(conn, id, GroupeBracket::Bas, 1, "Finale", 0);
  std::vector<std::int64_t> ids;
  for (const auto& t : repo::get_tours_par_phase(conn, id)) ids.push_back(t.id);
  // Bas comes before Haut although it was created last, and within a group tours follow their
  // numbers.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{b1.id, h1.id, h2.id}));

  // Reusing group Haut with number 1 fails with the same extended code as a duplicate phase; an
  // unknown phase is also refused.
  EXPECT_EQ(sql_error_of([&] {
              repo::creer_tour(conn, id, GroupeBracket::Haut, 1, "x", 1);
            }).extended_code(),
            2067);
  sql_error_of([&] { repo::creer_tour(conn, 999, GroupeBracket::Haut, 1, "x", 1); });
  EXPECT_EQ(repo::get_tour_par_id(conn, 999), std::nullopt);

  repo::mettre_a_jour_statut_tour(conn, h1.id, StatutPhaseFinale::Terminee);
  repo::mettre_a_jour_statut_tour(conn, h1.id, StatutPhaseFinale::Terminee);
  EXPECT_EQ(repo::get_tour_par_id(conn, h1.id)->statut, StatutPhaseFinale::Terminee);
  // Id 0 matches no tour and raises NotFound with "Tour éliminatoire #0".
  const auto missing =
      app_error_of([&] { repo::mettre_a_jour_statut_tour(conn, 0, StatutPhaseFinale::Terminee); });
  EXPECT_EQ(missing.kind(), AppError::Kind::NotFound);
  EXPECT_EQ(missing.payload(), "Tour éliminatoire #0");
}

TEST_F(PhaseFinaleRepositoryTest, MatchesByesAndWinners) {
  const auto tour = repo::creer_tour(conn, phase(), GroupeBracket::Haut, 1, "Demi-finale", 1);
  // A tour with no match and an unknown tour both count as all finished.
  EXPECT_TRUE(repo::tous_termines(conn, tour.id));  // no match at all
  EXPECT_TRUE(repo::tous_termines(conn, 999));

  // Arguments after the tour are team 1, team 2, court, bracket position and the bye flag; c, a
  // and b are created in that order with positions 2, 0 and 1.
  const auto c = repo::creer_match(conn, tour.id, 3, 4, std::nullopt, 2, false);
  const auto a = repo::creer_match(conn, tour.id, 1, std::nullopt, std::nullopt, 0, true);
  const auto b = repo::creer_match(conn, tour.id, 2, 3, 1, 1, false);
  EXPECT_EQ(a.id_equipe_2, std::nullopt);
  EXPECT_TRUE(a.est_bye);
  EXPECT_EQ(a.statut, StatutMatchEliminatoire::EnAttente);
  EXPECT_EQ(c.terrain_numero, std::nullopt);
  EXPECT_EQ(text(conn, fmt::format("SELECT terrain_numero FROM matchs_eliminatoires WHERE id = {}",
                                   c.id)),
            "NULL");
  EXPECT_EQ(b.terrain_numero, 1);
  std::vector<std::int64_t> ids;
  for (const auto& m : repo::get_matchs_par_tour(conn, tour.id)) ids.push_back(m.id);
  // The listing follows bracket position, a b c, not creation order.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{a.id, b.id, c.id}));

  // Marking the bye's winner finishes it without set scores, but b and c keep the tour unfinished.
  repo::marquer_vainqueur(conn, a.id, 1);
  const auto bye = *repo::get_match_par_id(conn, a.id);
  EXPECT_EQ(bye.statut, StatutMatchEliminatoire::Termine);
  EXPECT_EQ(bye.gagnant_id, 1);
  EXPECT_FALSE(bye.score_sets_equipe_1 || bye.score_sets_equipe_2);
  EXPECT_FALSE(repo::tous_termines(conn, tour.id));

  // The winner alone decides: a match that reads "termine" without one is not finished.
  conn.execute(
      fmt::format("UPDATE matchs_eliminatoires SET statut = 'termine' WHERE id = {}", b.id));
  EXPECT_FALSE(repo::tous_termines(conn, tour.id));

  // total_changes is sampled before and after, proving that the NotFound paths write nothing.
  const auto before = scalar(conn, "SELECT total_changes()");
  for (auto failing : std::initializer_list<std::function<void()>>{
           [&] { repo::marquer_vainqueur(conn, 999, 1); },
           [&] { repo::saisir_score(conn, 999, {25}, {20}, 1); }}) {
    const auto error = app_error_of(failing);
    EXPECT_EQ(error.kind(), AppError::Kind::NotFound);
    EXPECT_EQ(error.payload(), "Match éliminatoire #999");
  }
  EXPECT_EQ(scalar(conn, "SELECT total_changes()"), before);
  // An unknown tour, an unknown team and a winner id of 99 are all refused at the SQL level.
  sql_error_of([&] { repo::creer_match(conn, 999, 1, 2, std::nullopt, 0, false); });
  sql_error_of([&] { repo::creer_match(conn, tour.id, 1, 99, std::nullopt, 0, false); });
  sql_error_of([&] { repo::marquer_vainqueur(conn, c.id, 99); });
}

TEST_F(PhaseFinaleRepositoryTest, ScoreIsStoredOnceAsCompactText) {
  const auto tour = repo::creer_tour(conn, phase(), GroupeBracket::Haut, 1, "Demi-finale", 1);
  const auto m = repo::creer_match(conn, tour.id, 1, 2, 1, 0, false);
  // Set scores are stored as compact bracketed text, and the winner and finished status are set in
  // the same call; the tour's only match is now done.
  const auto scored = repo::saisir_score(conn, m.id, {25, 22, 15}, {20, 25, 10}, 1);
  EXPECT_EQ(scored.score_sets_equipe_1, "[25,22,15]");
  EXPECT_EQ(scored.score_sets_equipe_2, "[20,25,10]");
  EXPECT_EQ(scored.gagnant_id, 1);
  EXPECT_EQ(scored.statut, StatutMatchEliminatoire::Termine);
  EXPECT_TRUE(repo::tous_termines(conn, tour.id));

  // A second entry never overwrites the first.
  const auto again = app_error_of([&] { repo::saisir_score(conn, m.id, {1}, {25}, 2); });
  // The refusal is a Conflict, and the row read back stays identical to the first entry.
  EXPECT_EQ(again.kind(), AppError::Kind::Conflict);
  EXPECT_EQ(again.payload(), "Le score de ce match a déjà été saisi");
  EXPECT_EQ(repo::get_match_par_id(conn, m.id), scored);
  // A winner id that matches no team is refused by the database.
  sql_error_of([&] {
    repo::saisir_score(conn, repo::creer_match(conn, tour.id, 3, 4, 2, 1, false).id, {2}, {1}, 99);
  });
}

TEST(TexteSets, CompactArrayText) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(repo::texte_sets({25, 22, 15}), "[25,22,15]");
  EXPECT_EQ(repo::texte_sets({0}), "[0]");
  // An empty list gives "[]", and the largest uint32 is printed in full; debug_sets puts a blank
  // after each comma.
  EXPECT_EQ(repo::texte_sets({}), "[]");
  EXPECT_EQ(repo::texte_sets({max, 7}), "[4294967295,7]");
  EXPECT_EQ(repo::debug_sets({25, 20}), "[25, 20]");
}

TEST_F(PhaseFinaleRepositoryTest, BracketView) {
  // The bracket view of an unknown phase raises NotFound instead of returning an empty view.
  const auto missing = app_error_of([&] { repo::get_avec_bracket(conn, 7); });
  EXPECT_EQ(missing.kind(), AppError::Kind::NotFound);
  EXPECT_EQ(missing.payload(), "Phase finale #7");

  const auto id = phase();
  auto vue = repo::get_avec_bracket(conn, id);
  EXPECT_EQ(vue.phase.id, id);
  EXPECT_TRUE(vue.haut.tours.empty());
  EXPECT_TRUE(vue.bas.tours.empty());
  // With no tours, each group still serializes as an object holding an empty tours array.
  EXPECT_NE(json::dump(vue.to_ordered()).find(R"("haut":{"tours":[]},"bas":{"tours":[]}})"),
            std::string::npos);

  // Tours are created as h2, b1, h1; the view lists h1 before h2, sorted by number within the
  // group.
  const auto h2 = repo::creer_tour(conn, id, GroupeBracket::Haut, 2, "Finale", 1);
  const auto b1 = repo::creer_tour(conn, id, GroupeBracket::Bas, 1, "Finale", 0);
  const auto h1 = repo::creer_tour(conn, id, GroupeBracket::Haut, 1, "Demi-finale", 1);
  const auto m1 = repo::creer_match(conn, h1.id, 2, 3, 1, 1, false);
  const auto m0 = repo::creer_match(conn, h1.id, 1, std::nullopt, std::nullopt, 0, true);
  repo::marquer_vainqueur(conn, m0.id, 1);
  vue = repo::get_avec_bracket(conn, id);
  ASSERT_EQ(vue.haut.tours.size(), 2u);
  EXPECT_EQ(vue.haut.tours[0].tour, h1);
  EXPECT_EQ(vue.haut.tours[1].tour, h2);
  // A tour without matches still appears in the view, with an empty list.
  EXPECT_TRUE(vue.haut.tours[1].matchs.empty());
  ASSERT_EQ(vue.bas.tours.size(), 1u);
  EXPECT_EQ(vue.bas.tours[0].tour, b1);
  ASSERT_EQ(vue.haut.tours[0].matchs.size(), 2u);
  // m0 has position 0 and comes first, although it was created after m1.
  EXPECT_EQ(vue.haut.tours[0].matchs[0].id, m0.id);
  EXPECT_EQ(vue.haut.tours[0].matchs[1], m1);
  // The bye's JSON has null for the missing team, court and set scores, keeps this field order,
  // and carries the text status "termine".
  EXPECT_EQ(json::dump(vue.haut.tours[0].matchs[0].to_ordered()),
            fmt::format(R"({{"id":{},"id_tour":{},"id_equipe_1":1,"id_equipe_2":null,)"
                        R"("terrain_numero":null,"position_bracket":0,"est_bye":true,)"
                        R"("gagnant_id":1,"score_sets_equipe_1":null,"score_sets_equipe_2":null,)"
                        R"("statut":"termine"}})",
                        m0.id, h1.id));
}

}  // namespace
