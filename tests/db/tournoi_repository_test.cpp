/*
 * Tests the tournament repository on a new migrated database: creation writes only some fields and
 * reads them back, listings put the latest creation first, and only some statuses count as active.
 * It also checks which dates each status change stamps, that nb_rondes can be changed alone, and
 * failures raised by the repository (NotFound) and by the database (CHECK, undecodable status).
 * The builder below gives every field a value unlike its column default, so a read-back shows the
 * value was written.
 */
#include <gtest/gtest.h>

#include "db/repository/tournoi.hpp"
#include "models/datetime.hpp"
#include "support.hpp"

namespace {

namespace repo = db::repository::tournoi;
using db_test::app_error_of;
using db_test::scalar;
using db_test::sql_error_of;
using db_test::text;
using models::AppError;
using models::datetime::DateTime;
using models::tournoi::StatutTournoi;
using models::tournoi::Tournoi;

// Sets nb_rondes 5, nb_terrains 2 and points_bye 2 where the columns default to 0, 1 and 1, so an
// equal read-back proves these values were written and not defaulted.
Tournoi tournoi(std::string nom, DateTime creation,
                StatutTournoi statut = StatutTournoi::Inscription) {
  Tournoi t;
  t.nom = std::move(nom);
  t.sport = "volleyball";
  t.date_creation = creation;
  t.statut = statut;
  t.nb_rondes = 5;
  t.nb_joueurs_par_equipe = 4;
  t.nb_terrains = 2;
  t.points_victoire = 3;
  t.points_defaite = 1;
  t.points_bye = 2;
  return t;
}

// Every value falls on 2024-03-01 at hour:30:05, so the creation order of the listing test depends
// only on the hour; the optional from from_civil is dereferenced without a check.
DateTime at(unsigned hour, std::uint32_t nanos = 0) {
  return *DateTime::from_civil(2024, 3, 1, hour, 30, 5, nanos);
}

class TournoiRepositoryTest : public db_test::Database {};

TEST_F(TournoiRepositoryTest, EmptyTable) {
  EXPECT_TRUE(repo::lister_tous(conn).empty());
  EXPECT_EQ(repo::trouver_actif(conn), std::nullopt);
  EXPECT_FALSE(repo::existe_tournoi_actif(conn));
  EXPECT_EQ(repo::trouver_par_id(conn, 1), std::nullopt);
}

TEST_F(TournoiRepositoryTest, CreatesAndReadsBackWhatItWrote) {
  // All nine nanosecond digits are kept, as the stored text below shows.
  auto t = tournoi("Tournoi d'été", at(10, 123456700), StatutTournoi::Inscription);
  t.date_debut = at(11);  // not written: both dates stay NULL
  t.date_fin = at(12);
  t.id = 99;  // not written either
  const auto id = repo::creer(conn, t);
  // The id is assigned by the database, not taken from t.id, so the first row of a new table gets
  // 1.
  EXPECT_EQ(id, 1);
  EXPECT_EQ(text(conn, "SELECT date_creation FROM tournois"), "2024-03-01 10:30:05.123456700");

  auto expected = t;
  expected.id = id;
  expected.date_debut.reset();
  expected.date_fin.reset();
  EXPECT_EQ(repo::trouver_par_id(conn, id), expected);
  // A tournament in inscription counts as active.
  EXPECT_EQ(repo::trouver_actif(conn), expected);
  EXPECT_TRUE(repo::existe_tournoi_actif(conn));
}

TEST_F(TournoiRepositoryTest, ListsLatestCreationFirst) {
  // Created as 9h, 10h, 8h and listed newest date_creation first: Second, Premier, Ancien,
  // whatever the insertion order.
  repo::creer(conn, tournoi("Premier", at(9), StatutTournoi::Archive));
  repo::creer(conn, tournoi("Second", at(10), StatutTournoi::Archive));
  repo::creer(conn, tournoi("Ancien", at(8), StatutTournoi::Configuration));
  std::vector<std::string> noms;
  for (const auto& t : repo::lister_tous(conn)) noms.push_back(t.nom);
  EXPECT_EQ(noms, (std::vector<std::string>{"Second", "Premier", "Ancien"}));
  // Only archived and configuration tournaments: none is active.
  EXPECT_EQ(repo::trouver_actif(conn), std::nullopt);
  EXPECT_FALSE(repo::existe_tournoi_actif(conn));
}

TEST_F(TournoiRepositoryTest, StatusChangesStampTheirDate) {
  const auto id = repo::creer(conn, tournoi("Tournoi", at(9)));
  // en_cours stamps date_debut only and makes the tournament active.
  repo::mettre_a_jour_statut(conn, id, "en_cours");
  auto t = *repo::trouver_par_id(conn, id);
  EXPECT_EQ(t.statut, StatutTournoi::EnCours);
  ASSERT_TRUE(t.date_debut);
  EXPECT_FALSE(t.date_fin);
  EXPECT_TRUE(repo::existe_tournoi_actif(conn));

  // archive stamps date_fin and leaves date_debut as it was.
  repo::mettre_a_jour_statut(conn, id, "archive");
  const auto archived = *repo::trouver_par_id(conn, id);
  EXPECT_EQ(archived.statut, StatutTournoi::Archive);
  EXPECT_EQ(archived.date_debut, t.date_debut);  // kept
  ASSERT_TRUE(archived.date_fin);
  EXPECT_GE(*archived.date_fin, *t.date_debut);

  // Going back to inscription clears neither date.
  repo::mettre_a_jour_statut(conn, id, "inscription");
  const auto back = *repo::trouver_par_id(conn, id);
  EXPECT_EQ(back.date_debut, archived.date_debut);
  EXPECT_EQ(back.date_fin, archived.date_fin);
}

TEST_F(TournoiRepositoryTest, FixesTheRoundCountAlone) {
  const auto id = repo::creer(conn, tournoi("Tournoi", at(9)));
  auto before = *repo::trouver_par_id(conn, id);
  repo::mettre_a_jour_nb_rondes(conn, id, 7);
  // Unlike mettre_a_jour_statut, which answers NotFound for a missing id as shown below.
  repo::mettre_a_jour_nb_rondes(conn, 42, 3);  // no such row: nothing changes, no failure
  before.nb_rondes = 7;
  EXPECT_EQ(repo::trouver_par_id(conn, id), before);
}

TEST_F(TournoiRepositoryTest, Failures) {
  const auto missing = app_error_of([&] { repo::mettre_a_jour_statut(conn, 42, "en_cours"); });
  EXPECT_EQ(missing.kind(), AppError::Kind::NotFound);
  EXPECT_EQ(missing.payload(), "Tournoi #42");

  // The two-letter name is refused by the CHECK length(nom) >= 3 (code 275) and leaves no row.
  const auto short_name = sql_error_of([&] { repo::creer(conn, tournoi("ab", at(9))); });
  EXPECT_EQ(std::string(short_name.what()),
            "error returned from database: (code: 275) CHECK constraint failed: length(nom) >= 3");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tournois"), 0);

  const auto id = repo::creer(conn, tournoi("Tournoi", at(9)));
  // termine is not refused by the repository but by the table's CHECK, and the stored status stays
  // inscription.
  const auto bad_status = sql_error_of([&] { repo::mettre_a_jour_statut(conn, id, "termine"); });
  EXPECT_EQ(text(conn, "SELECT statut FROM tournois"), "inscription");

  // A stored status outside the four fails the read as a database error.
  conn.execute("PRAGMA ignore_check_constraints = ON; UPDATE tournois SET statut = 'terminee'");
  // Reading decodes statut into StatutTournoi, and a value outside the enum throws sql::Error
  // naming the column and the value.
  const auto undecodable = sql_error_of([&] { repo::lister_tous(conn); });
  EXPECT_EQ(std::string(undecodable.what()),
            "error occurred while decoding column \"statut\": invalid value \"terminee\" for enum "
            "StatutTournoi");
}

}  // namespace
