/*
 * Tests for db::repository::match_, run on the connection that the db_test::Database base
 * provides, seeded with fixed ids in SetUp. creer inserts a match or a bye, and the tests read it
 * back through the plain lookups, the views that join team names and wave numbers, and the
 * per-round, per-wave and per-tournament listings. mettre_a_jour_score moves a match to finished;
 * compter_en_attente, the statistics, the results listing and each team's history then read that
 * state. Checks compare both the returned structs and the raw column text, fetched through the
 * scalar and text helpers.
 */
#include <gtest/gtest.h>

#include "db/repository/match_.hpp"
#include "support.hpp"

namespace {

namespace repo = db::repository::match_;
using db_test::app_error_of;
using db_test::scalar;
using db_test::sql_error_of;
using db_test::text;
using models::AppError;
using models::match_::StatutMatch;

// Tournament 1 with teams 1 "Aigles", 2 "Buses", 3 "Cormorans", 4 "Ducs"; round 1 (numero 1)
// with waves 1 and 2; round 2 (numero 2). Tournament 2 exists with no match.
class MatchRepositoryTest : public db_test::Database {
 protected:
  void SetUp() override {
    // All seed rows go in through one execute call with explicit ids, so the tests can pass
    // literal ids such as round 1 or wave 2.
    conn.execute(
        "INSERT INTO tournois (id, nom) VALUES (1, 'Tournoi'), (2, 'Vide');"
        "INSERT INTO equipes (id, id_tournoi, nom) VALUES (1, 1, 'Aigles'), (2, 1, 'Buses'), "
        "(3, 1, 'Cormorans'), (4, 1, 'Ducs');"
        "INSERT INTO rondes (id, id_tournoi, numero) VALUES (1, 1, 1), (2, 1, 2);"
        "INSERT INTO tours (id, id_ronde, numero) VALUES (1, 1, 1), (2, 1, 2);");
  }
};

TEST_F(MatchRepositoryTest, CreatesMatchesAndByes) {
  // Read back at 233, creer(conn, 1, 1, 2, 3, 1, 1) stores team 2 as the opponent, team 3 as
  // referee, wave 1 and court 1, so the arguments after the round are team 1, team 2, referee,
  // wave and court.
  const auto match = repo::creer(conn, 1, 1, 2, 3, 1, 1);
  const auto bye = repo::creer(conn, 1, 4, std::nullopt, 3, 2, 2);  // a bye stays a bye
  EXPECT_EQ(text(conn, fmt::format("SELECT statut FROM matchs WHERE id = {}", match)),
            "en_attente");
  EXPECT_EQ(text(conn, fmt::format("SELECT statut FROM matchs WHERE id = {}", bye)), "bye");

  const auto m = *repo::trouver_par_id(conn, match);
  EXPECT_EQ(m.id_equipe_2, 2);
  EXPECT_EQ(m.arbitre_equipe_id, 3);
  EXPECT_EQ(m.id_tour, 1);
  EXPECT_EQ(m.terrain_numero, 1);
  // A new match has no score and no result date.
  EXPECT_FALSE(m.score_equipe_1 || m.score_equipe_2 || m.date_resultat);
  EXPECT_EQ(repo::trouver_par_id(conn, 999), std::nullopt);

  // Court 0 is refused by the database, as is team 99 below, which does not exist; both surface as
  // SQL errors, not AppError.
  sql_error_of([&] { repo::creer(conn, 1, 1, 2, std::nullopt, 1, 0); });
  sql_error_of([&] { repo::creer(conn, 1, 1, 99, std::nullopt, std::nullopt, std::nullopt); });
}

TEST_F(MatchRepositoryTest, ViewsCarryTeamNamesAndWaveNumbers) {
  // Created in the order bye, b, c, d, so their ids increase in that order.
  const auto bye = repo::creer(conn, 1, 4, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  const auto b = repo::creer(conn, 1, 3, 1, std::nullopt, 2, 2);
  const auto c = repo::creer(conn, 1, 1, 2, 3, 2, 1);
  const auto d = repo::creer(conn, 1, 2, 3, std::nullopt, 2, std::nullopt);

  const auto v = *repo::trouver_par_id_avec_equipes(conn, bye);
  EXPECT_EQ(v.nom_equipe_1, "Ducs");
  EXPECT_EQ(v.id_equipe_2, std::nullopt);
  EXPECT_EQ(v.nom_equipe_2, std::nullopt);
  // A match created without a wave reports no wave number.
  EXPECT_EQ(v.tour_numero, std::nullopt);
  EXPECT_EQ(v.statut, StatutMatch::Bye);
  EXPECT_EQ(repo::trouver_par_id_avec_equipes(conn, 999), std::nullopt);

  const auto with_names = *repo::trouver_par_id_avec_equipes(conn, c);
  EXPECT_EQ(with_names.nom_equipe_1, "Aigles");
  EXPECT_EQ(with_names.nom_equipe_2, "Buses");
  EXPECT_EQ(with_names.tour_numero, 2);
  EXPECT_EQ(with_names.arbitre_equipe_id, 3);

  std::vector<std::int64_t> ids;
  for (const auto& m : repo::lister_par_ronde_avec_equipes(conn, 1)) ids.push_back(m.id);
  // The round listing keeps plain id order, whatever the courts or waves.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{bye, b, c, d}));
  ids.clear();
  // By court, no court first, then by id.
  for (const auto& m : repo::lister_par_tour_avec_equipes(conn, 2)) ids.push_back(m.id);
  // In wave 2, d has no court, c has court 1 and b has court 2, giving d, c, b; the bye has no
  // wave and is absent.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{d, c, b}));
  EXPECT_TRUE(repo::lister_par_tour_avec_equipes(conn, 1).empty());

  repo::creer(conn, 2, 1, 4, std::nullopt, std::nullopt, std::nullopt);
  // Four matches in round 1 plus one in round 2 give 5 for tournament 1; tournament 2 still has
  // none.
  EXPECT_EQ(repo::lister_par_tournoi(conn, 1).size(), 5u);
  EXPECT_TRUE(repo::lister_par_tournoi(conn, 2).empty());
}

TEST_F(MatchRepositoryTest, ScoresOverwriteAndPendingCounts) {
  // The result reads true with no pending match and false once one exists; the bye created next
  // does not count as pending, and neither does a scored match.
  EXPECT_TRUE(repo::compter_en_attente(conn, 1));  // no match at all
  const auto m = repo::creer(conn, 1, 1, 2, std::nullopt, 1, 1);
  repo::creer(conn, 1, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(repo::compter_en_attente(conn, 1));
  repo::mettre_a_jour_score(conn, m, 25, 20);
  EXPECT_TRUE(repo::compter_en_attente(conn, 1));  // finished and bye only

  // Every result date is backdated first, so the test can see whether the second scoring stamps a
  // new one.
  conn.execute("UPDATE matchs SET date_resultat = '2000-01-01 00:00:00'");
  repo::mettre_a_jour_score(conn, m, 18, 25);
  const auto scored = *repo::trouver_par_id(conn, m);
  EXPECT_EQ(scored.score_equipe_1, 18);
  EXPECT_EQ(scored.score_equipe_2, 25);
  EXPECT_EQ(scored.statut, StatutMatch::Termine);
  ASSERT_TRUE(scored.date_resultat);
  EXPECT_GT(scored.date_resultat->unix_seconds(), 946684800);  // stamped again

  // An unknown id raises AppError NotFound whose payload names the match as "Match #42".
  const auto missing = app_error_of([&] { repo::mettre_a_jour_score(conn, 42, 1, 0); });
  EXPECT_EQ(missing.kind(), AppError::Kind::NotFound);
  EXPECT_EQ(missing.payload(), "Match #42");
  // A negative score is refused by the database, and the earlier 18 stays in place.
  const auto negative = sql_error_of([&] { repo::mettre_a_jour_score(conn, m, -1, 0); });
  EXPECT_EQ(repo::trouver_par_id(conn, m)->score_equipe_1, 18);
}

// The standings' reading: exactly the finished matches between two teams of the tournament, in
// id order, as the full listing has them.
TEST_F(MatchRepositoryTest, ResultsAreTheFinishedMatchesOfTheFullListing) {
  // Round 3 and teams 5 and 6 belong to tournament 2, so the finished match "other" lies outside
  // tournament 1.
  conn.execute(
      "INSERT INTO rondes (id, id_tournoi, numero) VALUES (3, 2, 1);"
      "INSERT INTO equipes (id, id_tournoi, nom) VALUES (5, 2, 'Eiders'), (6, 2, 'Faucons');");
  // late is in round 2 but is created first, so id order puts it before early.
  const auto late = repo::creer(conn, 2, 3, 4, std::nullopt, std::nullopt, std::nullopt);
  const auto early = repo::creer(conn, 1, 2, 1, std::nullopt, 1, 1);
  const auto pending = repo::creer(conn, 1, 3, 4, std::nullopt, 1, 2);
  repo::creer(conn, 1, 4, std::nullopt, std::nullopt, std::nullopt, std::nullopt);  // bye
  const auto other = repo::creer(conn, 3, 5, 6, std::nullopt, std::nullopt, std::nullopt);
  repo::mettre_a_jour_score(conn, late, 25, 23);
  repo::mettre_a_jour_score(conn, early, 19, 25);
  repo::mettre_a_jour_score(conn, other, 25, 10);
  // A finished match stored without its scores is still read as it is.
  conn.execute(fmt::format(
      "UPDATE matchs SET statut = 'termine', score_equipe_1 = NULL WHERE id = {}", pending));

  // The expected list is the full listing filtered to finished matches that have a second team,
  // which drops the bye.
  std::vector<models::match_::Match> expected;
  for (const auto& m : repo::lister_par_tournoi(conn, 1)) {
    if (m.statut == StatutMatch::Termine && m.id_equipe_2) expected.push_back(m);
  }
  const auto results = repo::lister_resultats_par_tournoi(conn, 1);
  ASSERT_EQ(results.size(), expected.size());
  // The three are late, early and pending, the last one finished by hand with a missing score.
  ASSERT_EQ(results.size(), 3u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].id, expected[i].id);
    EXPECT_EQ(results[i].id_equipe_1, expected[i].id_equipe_1);
    EXPECT_EQ(results[i].id_equipe_2, expected[i].id_equipe_2);
    EXPECT_EQ(results[i].score_equipe_1, expected[i].score_equipe_1);
    EXPECT_EQ(results[i].score_equipe_2, expected[i].score_equipe_2);
    EXPECT_EQ(results[i].statut, StatutMatch::Termine);
  }
  EXPECT_TRUE(repo::lister_resultats_par_tournoi(conn, 99).empty());
}

TEST_F(MatchRepositoryTest, StatisticsCountByStatus) {
  // A tournament with no matches, and an unknown one, both give a default-built statistics value.
  const auto zero = repo::statistiques_par_tournoi(conn, 2);
  EXPECT_EQ(zero, models::StatistiquesMatchs{});
  EXPECT_EQ(repo::statistiques_par_tournoi(conn, 999), models::StatistiquesMatchs{});

  for (int i = 0; i < 3; ++i) {
    // The empty braces leave referee, wave and court unset; each of the three matches is scored at
    // once, so it counts as played.
    repo::mettre_a_jour_score(conn, repo::creer(conn, 1, 1, 2, {}, {}, {}), 25, 10);
  }
  repo::creer(conn, 2, 3, std::nullopt, {}, {}, {});
  repo::creer(conn, 2, 1, 2, {}, {}, {});
  repo::creer(conn, 2, 3, 4, {}, {}, {});
  // 3 played plus 1 bye plus 2 pending in round 2 make 6 in total.
  const auto stats = repo::statistiques_par_tournoi(conn, 1);
  EXPECT_EQ(stats.nb_matchs_total, 6);
  EXPECT_EQ(stats.nb_matchs_joues, 3);
  EXPECT_EQ(stats.nb_matchs_byes, 1);
  EXPECT_EQ(stats.nb_matchs_en_attente, 2);
}

TEST_F(MatchRepositoryTest, HistoryFromEachSide) {
  // Round 2 first in id order, to show that history orders by round number.
  const auto pending = repo::creer(conn, 2, 2, 1, {}, {}, {});
  const auto won = repo::creer(conn, 1, 1, 2, {}, {}, {});
  const auto tie = repo::creer(conn, 1, 3, 1, {}, {}, {});
  const auto bye = repo::creer(conn, 1, 1, std::nullopt, {}, {}, {});
  const auto missing = repo::creer(conn, 1, 1, 4, {}, {}, {});
  repo::creer(conn, 1, 2, 3, 1, {}, {});  // team 1 only referees: not its history
  repo::mettre_a_jour_score(conn, won, 25, 20);
  repo::mettre_a_jour_score(conn, tie, 21, 21);
  // This match reads as finished but has only one score, which the history reports as "inconnu".
  conn.execute(fmt::format(
      "UPDATE matchs SET statut = 'termine', score_equipe_1 = 25 WHERE id = {}", missing));

  // id|ronde_numero|adversaire|nom|score|score adverse|statut|resultat
  const auto line = [](const models::match_::MatchHistorique& h) {
    // Prints an optional value, or "null" when it is empty.
    const auto opt = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("null"); };
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", h.id, h.ronde_numero, opt(h.id_adversaire),
                       opt(h.nom_adversaire), opt(h.score_equipe), opt(h.score_adversaire),
                       models::text(h.statut), h.resultat);
  };
  std::vector<std::string> team1;
  for (const auto& h : repo::lister_historique_equipe(conn, 1)) team1.push_back(line(h));
  // tie was created with team 3 first, so team 1 is its second side; the scores are still given
  // from team 1's view, and 21 to 21 reads "defaite".
  EXPECT_EQ(team1, (std::vector<std::string>{
                       fmt::format("{}|1|2|Buses|25|20|termine|victoire", won),
                       fmt::format("{}|1|3|Cormorans|21|21|termine|defaite", tie),
                       fmt::format("{}|1|null|null|null|null|bye|bye", bye),
                       fmt::format("{}|1|4|Ducs|25|null|termine|inconnu", missing),
                       fmt::format("{}|2|2|Buses|null|null|en_attente|en_attente", pending),
                   }));
  std::vector<std::string> team2;
  for (const auto& h : repo::lister_historique_equipe(conn, 2)) team2.push_back(line(h));
  // The same match seen by team 2 swaps the scores, and the result becomes "defaite".
  EXPECT_EQ(team2[0], fmt::format("{}|1|1|Aigles|20|25|termine|defaite", won));
  std::vector<std::string> team3;
  for (const auto& h : repo::lister_historique_equipe(conn, 3)) team3.push_back(line(h));
  // Team 3 also reads the tie as "defaite", so a tie is a loss for both sides.
  EXPECT_EQ(team3[0], fmt::format("{}|1|1|Aigles|21|21|termine|defaite", tie));
  // An unknown team has an empty history.
  EXPECT_TRUE(repo::lister_historique_equipe(conn, 999).empty());
}

}  // namespace
