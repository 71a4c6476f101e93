/*
 * Tests the team repository against a database fixture: creating and listing teams per tournament,
 * name uniqueness within a tournament, the running totals of points, wins, losses and byes,
 * not-found errors on missing rows, players and their removal with a team, and refused deletion of
 * a team a match refers to. SetUp inserts tournaments 1 and 2 before each test, and every check
 * goes through repository calls or raw SQL on the shared connection.
 */
#include <gtest/gtest.h>

#include "db/repository/equipe.hpp"
#include "support.hpp"

namespace {

namespace repo = db::repository::equipe;
using db_test::app_error_of;
using db_test::scalar;
using db_test::sql_error_of;
using models::AppError;
using models::equipe::Equipe;

class EquipeRepositoryTest : public db_test::Database {
 protected:
  void SetUp() override {
    // Teams need an existing tournament, as the foreign key failure for tournament 99 shows, so
    // both tournaments exist before any team is created.
    conn.execute("INSERT INTO tournois (id, nom) VALUES (1, 'Tournoi'), (2, 'Autre')");
  }
  // Keeps the order lister_par_tournoi returns, so tests compare the ordering as a plain vector.
  std::vector<std::string> noms(std::int64_t id_tournoi) {
    std::vector<std::string> out;
    for (const auto& e : repo::lister_par_tournoi(conn, id_tournoi)) out.push_back(e.nom);
    return out;
  }
  // points|victoires|defaites|byes
  std::string totaux(std::int64_t id) {
    // Dereferences the optional without checking it, so callers pass only ids known to exist.
    const auto e = *repo::trouver_par_id(conn, id);
    return fmt::format("{}|{}|{}|{}", e.points, e.nb_victoires, e.nb_defaites, e.nb_byes);
  }
};

TEST_F(EquipeRepositoryTest, CreatesWithZeroTotalsAndListsByByteOrder) {
  EXPECT_TRUE(repo::lister_par_tournoi(conn, 1).empty());
  EXPECT_EQ(repo::compter_par_tournoi(conn, 1), 0);
  const auto alpha = repo::creer(conn, 1, "alpha");
  repo::creer(conn, 1, "Bravo");
  repo::creer(conn, 1, "Échos");
  repo::creer(conn, 2, "Zulu");
  // In byte order, 'B' (0x42) sorts before 'a' (0x61), and 'É' in UTF-8 starts with a byte above
  // 0x7F, so it comes last. Zulu belongs to tournament 2 and is left out.
  EXPECT_EQ(noms(1), (std::vector<std::string>{"Bravo", "alpha", "Échos"}));
  EXPECT_EQ(repo::compter_par_tournoi(conn, 1), 3);
  // Compared against a default-constructed Equipe, so every field other than id, tournament and
  // name must equal its default.
  Equipe expected;
  expected.id = alpha;
  expected.id_tournoi = 1;
  expected.nom = "alpha";
  EXPECT_EQ(repo::trouver_par_id(conn, alpha), expected);
  EXPECT_EQ(repo::trouver_par_id(conn, 999), std::nullopt);
}

TEST_F(EquipeRepositoryTest, NamesAreUniqueWithinATournamentByteForByte) {
  const auto alpha = repo::creer(conn, 1, "Alpha");
  repo::creer(conn, 1, "alpha");  // differs in case: allowed
  const auto autre = repo::creer(conn, 2, "Bravo");

  // Reusing a name in the same tournament breaks the (id_tournoi, nom) unique constraint. The
  // database message passes through unchanged, and AppError::database prefixes it with the French
  // label.
  const auto duplicate = sql_error_of([&] { repo::creer(conn, 1, "Alpha"); });
  EXPECT_EQ(std::string(duplicate.what()),
            "error returned from database: (code: 2067) UNIQUE constraint failed: "
            "equipes.id_tournoi, equipes.nom");
  EXPECT_EQ(models::AppError::database(duplicate.what()).display(),
            "Erreur de base de données : error returned from database: (code: 2067) UNIQUE "
            "constraint failed: equipes.id_tournoi, equipes.nom");

  // A team renamed to its current name does not conflict with itself.
  repo::modifier_nom(conn, alpha, "Alpha");  // its own name
  repo::modifier_nom(conn, alpha, "Bravo");  // a name of another tournament
  repo::modifier_nom(conn, autre, "Zulu");
  // The name of another team of the same tournament.
  const auto renamed = sql_error_of([&] { repo::modifier_nom(conn, alpha, "alpha"); });
  EXPECT_NE(std::string(renamed.what()).find("UNIQUE constraint failed"), std::string::npos);
  // The failed rename left alpha's team named "Bravo", so tournament 1 still lists "Bravo" then
  // "alpha".
  EXPECT_EQ(noms(1), (std::vector<std::string>{"Bravo", "alpha"}));

  // An empty name is rejected by the database; only the failure is checked, not its message.
  sql_error_of([&] { repo::creer(conn, 1, ""); });
  const auto orphan = sql_error_of([&] { repo::creer(conn, 99, "Orpheline"); });
  EXPECT_EQ(std::string(orphan.what()),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
}

TEST_F(EquipeRepositoryTest, TotalsMoveInsideTheStatementAndUndoExactly) {
  const auto id = repo::creer(conn, 1, "A");
  repo::annuler_stats(conn, id, 3, true);  // nothing clamps at zero
  // Undoing a win takes off the points and one victory, leaving totals below zero.
  EXPECT_EQ(totaux(id), "-3|-1|0|0");
  repo::mettre_a_jour_stats(conn, id, 3, true);
  EXPECT_EQ(totaux(id), "0|0|0|0");

  conn.execute(fmt::format("UPDATE equipes SET points = 4, nb_victoires = 1 WHERE id = {}", id));
  // A bye adds the given points and one bye: 4 + 2 = 6 points, byes 1.
  repo::crediter_bye(conn, id, 2);
  EXPECT_EQ(totaux(id), "6|1|0|1");

  struct Step {
    int points;
    bool victoire;
    const char* after;
  };
  // Each row gives the totals after its step. A win adds points and a victory; otherwise points
  // and a defeat, so a -2 loss takes 10 to 8 with 2 defeats.
  const Step steps[] = {{3, true, "9|2|0|1"}, {1, false, "10|2|1|1"}, {-2, false, "8|2|2|1"}};
  for (const auto& s : steps) {
    repo::mettre_a_jour_stats(conn, id, s.points, s.victoire);
    EXPECT_EQ(totaux(id), s.after);
  }
  // Undoing the steps in reverse order must give back the totals from before the loop exactly.
  for (auto it = std::rbegin(steps); it != std::rend(steps); ++it) {
    repo::annuler_stats(conn, id, it->points, it->victoire);
  }
  EXPECT_EQ(totaux(id), "6|1|0|1");
}

TEST_F(EquipeRepositoryTest, UpdatesOfMissingRowsAreNotFound) {
  // Every update of a missing row reports NotFound with a payload naming the entity and id. Player
  // deletion names a player rather than a team.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"Équipe #42", [&] { repo::modifier_nom(conn, 42, "X"); }},
      {"Équipe #42", [&] { repo::supprimer(conn, 42); }},
      {"Équipe #42", [&] { repo::crediter_bye(conn, 42, 1); }},
      {"Équipe #42", [&] { repo::mettre_a_jour_stats(conn, 42, 3, true); }},
      {"Équipe #42", [&] { repo::annuler_stats(conn, 42, 3, false); }},
      {"Joueur #42", [&] { repo::supprimer_joueur(conn, 42); }},
  };
  for (const auto& [text, action] : cases) {
    const auto error = app_error_of(action);
    EXPECT_EQ(error.kind(), AppError::Kind::NotFound);
    EXPECT_EQ(error.payload(), text);
  }
}

TEST_F(EquipeRepositoryTest, PlayersAreOrderedByNameAndGoWithTheirTeam) {
  const auto id = repo::creer(conn, 1, "A");
  EXPECT_TRUE(repo::lister_joueurs(conn, id).empty());
  EXPECT_EQ(repo::compter_joueurs(conn, id), 0);
  repo::ajouter_joueur(conn, id, "Zoé", "Martin");
  const auto lea = repo::ajouter_joueur(conn, id, "Léa", "Dupont");
  repo::ajouter_joueur(conn, id, "Anne", "Martin");
  std::vector<std::string> ordre;
  for (const auto& j : repo::lister_joueurs(conn, id)) ordre.push_back(j.nom + " " + j.prenom);
  EXPECT_EQ(ordre, (std::vector<std::string>{"Dupont Léa", "Martin Anne", "Martin Zoé"}));
  EXPECT_EQ(repo::compter_joueurs(conn, id), 3);

  const auto joueur = repo::trouver_joueur_par_id(conn, lea);
  ASSERT_TRUE(joueur);
  EXPECT_EQ(joueur->prenom, "Léa");
  EXPECT_EQ(joueur->id_equipe, id);
  repo::supprimer_joueur(conn, lea);
  EXPECT_EQ(repo::trouver_joueur_par_id(conn, lea), std::nullopt);

  // Deleting the team also removes its remaining player, so the players table ends up empty.
  repo::supprimer(conn, id);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM joueurs"), 0);
  EXPECT_EQ(repo::trouver_par_id(conn, id), std::nullopt);
}

TEST_F(EquipeRepositoryTest, ATeamNamedByAMatchStays) {
  const auto a = repo::creer(conn, 1, "A");
  const auto b = repo::creer(conn, 1, "B");
  const auto arbitre = repo::creer(conn, 1, "C");
  repo::ajouter_joueur(conn, arbitre, "Léa", "Dupont");
  // One round and one match refer to a and b as the playing teams and to arbitre as the referee
  // team.
  conn.execute(
      fmt::format("INSERT INTO rondes (id, id_tournoi, numero) VALUES (1, 1, 1);"
                  "INSERT INTO matchs (id_ronde, id_equipe_1, id_equipe_2, arbitre_equipe_id) "
                  "VALUES (1, {}, {}, {})",
                  a, b, arbitre));
  // Each deletion must fail with a database error, whether the team plays in the match or referees
  // it.
  for (auto id : {a, b, arbitre}) {
    sql_error_of([&] { repo::supprimer(conn, id); });
  }
  EXPECT_EQ(repo::compter_par_tournoi(conn, 1), 3);
  // The referee team keeps its player after its failed deletion.
  EXPECT_EQ(repo::compter_joueurs(conn, arbitre), 1);
}

}  // namespace
