/*
 * Exercises the round and wave repositories on a new migrated database from the shared fixture:
 * numbering and listing order, the defaults a new row gets, status changes accepted only for exact
 * texts, pause accounting, NotFound for updates of a missing round, and the cascade from rounds to
 * their waves. SetUp inserts tournament 1 before each test, so rounds can point at it while ids
 * such as 9 or 999 have no tournament.
 */
#include <gtest/gtest.h>

#include "db/repository/ronde.hpp"
#include "db/repository/tour.hpp"
#include "models/datetime.hpp"
#include "support.hpp"

namespace {

namespace rondes = db::repository::ronde;
namespace tours = db::repository::tour;
using db_test::app_error_of;
using db_test::scalar;
using db_test::sql_error_of;
using db_test::text;
using models::AppError;
using models::datetime::DateTime;
using models::ronde::StatutRonde;

class RondeRepositoryTest : public db_test::Database {
 protected:
  // Tournament 1 is inserted before every test because rounds carry a foreign key to tournois;
  // each test gets a new temporary database, so this insert never collides.
  void SetUp() override { conn.execute("INSERT INTO tournois (id, nom) VALUES (1, 'Tournoi')"); }
};

TEST_F(RondeRepositoryTest, NumbersAndLists) {
  // An unknown tournament and a tournament without rounds both give nullopt, so a caller cannot
  // tell the two apart from this result alone.
  EXPECT_EQ(rondes::dernier_numero(conn, 1), std::nullopt);
  EXPECT_EQ(rondes::dernier_numero(conn, 999), std::nullopt);
  EXPECT_TRUE(rondes::lister_par_tournoi(conn, 1).empty());
  // Numbers are created as 2, 3, 1 so that the 1, 2, 3 expected below can only come from sorting
  // by numero; ids follow insertion, so id 1 holds numero 2.
  for (int numero : {2, 3, 1}) rondes::creer(conn, 1, numero);
  EXPECT_EQ(rondes::dernier_numero(conn, 1), 3);
  std::vector<int> numeros;
  for (const auto& r : rondes::lister_par_tournoi(conn, 1)) numeros.push_back(r.numero);
  EXPECT_EQ(numeros, (std::vector<int>{1, 2, 3}));

  // Id 1 is numero 2 here; only the defaults of a new round are checked: en_attente, zero pause
  // seconds and no dates.
  const auto r = *rondes::trouver_par_id(conn, 1);
  EXPECT_EQ(r.statut, StatutRonde::EnAttente);
  EXPECT_EQ(r.duree_pause_secondes, 0);
  EXPECT_FALSE(r.date_debut || r.date_fin || r.pause_debut);
  EXPECT_EQ(rondes::trouver_par_id(conn, 999), std::nullopt);

  // A second (tournament, numero) pair trips the UNIQUE constraint, and the SQL layer's message
  // carries SQLite's extended code 2067 and the constraint's columns unchanged.
  const auto twice = sql_error_of([&] { rondes::creer(conn, 1, 2); });
  EXPECT_EQ(std::string(twice.what()),
            "error returned from database: (code: 2067) UNIQUE constraint failed: "
            "rondes.id_tournoi, rondes.numero");
  // Numero 0 is refused by a CHECK, and tournament 9 does not exist, so that insert is refused by
  // the foreign key.
  sql_error_of([&] { rondes::creer(conn, 1, 0); });
  sql_error_of([&] { rondes::creer(conn, 9, 1); });
}

TEST_F(RondeRepositoryTest, StatusTextsChooseTheStatement) {
  const auto id = rondes::creer(conn, 1, 1);
  EXPECT_EQ(rondes::trouver_en_cours(conn, 1), std::nullopt);
  // Only exact lowercase texts pass: other case, a trailing space and the empty text are all
  // refused as BadRequest with the text quoted in the payload, and so is en_attente, the default
  // status itself.
  for (const char* refused : {"en_attente", "EN_COURS", "en_cours ", ""}) {
    const auto error = app_error_of([&] { rondes::mettre_a_jour_statut(conn, id, refused); });
    EXPECT_EQ(error.kind(), AppError::Kind::BadRequest);
    EXPECT_EQ(error.payload(), fmt::format("Statut de ronde invalide : '{}'", refused));
  }
  // None of the refused texts reached the row.
  EXPECT_EQ(text(conn, "SELECT statut FROM rondes"), "en_attente");

  // Moving to en_cours stamps date_debut and makes the round the one trouver_en_cours returns for
  // its tournament.
  rondes::mettre_a_jour_statut(conn, id, "en_cours");
  const auto en_cours = rondes::trouver_en_cours(conn, 1);
  ASSERT_TRUE(en_cours);
  EXPECT_EQ(en_cours->id, id);
  EXPECT_TRUE(en_cours->date_debut);
  EXPECT_FALSE(en_cours->date_fin);
  rondes::mettre_a_jour_statut(conn, id, "en_cours");  // again: allowed, stamps again

  // Moving to terminee stamps date_fin, keeps date_debut and removes the round from
  // trouver_en_cours.
  rondes::mettre_a_jour_statut(conn, id, "terminee");
  EXPECT_EQ(rondes::trouver_en_cours(conn, 1), std::nullopt);
  const auto closed = *rondes::trouver_par_id(conn, id);
  EXPECT_EQ(closed.statut, StatutRonde::Terminee);
  EXPECT_TRUE(closed.date_debut && closed.date_fin);
}

TEST_F(RondeRepositoryTest, PausesAccumulate) {
  const auto id = rondes::creer(conn, 1, 1);
  rondes::enregistrer_debut_pause(conn, id, *DateTime::from_civil(2024, 5, 1, 10, 0, 0));
  // The pause start is stored as text to the second when it has no fraction.
  EXPECT_EQ(text(conn, "SELECT pause_debut FROM rondes"), "2024-05-01 10:00:00");
  // A second start overwrites the first rather than failing; 250000000 ns is stored as ".250" and
  // reads back as the same DateTime.
  rondes::enregistrer_debut_pause(conn, id, *DateTime::from_civil(2024, 5, 1, 10, 0, 0, 250000000));
  EXPECT_EQ(text(conn, "SELECT pause_debut FROM rondes"), "2024-05-01 10:00:00.250");
  EXPECT_EQ(rondes::trouver_par_id(conn, id)->pause_debut,
            DateTime::from_civil(2024, 5, 1, 10, 0, 0, 250000000));

  // Adding a duration also clears pause_debut.
  rondes::ajouter_duree_pause(conn, id, 90);
  EXPECT_EQ(text(conn, "SELECT pause_debut FROM rondes"), "NULL");
  rondes::ajouter_duree_pause(conn, id, 30);  // no pause open: still adds
  rondes::enregistrer_debut_pause(conn, id, DateTime::now_utc());
  rondes::ajouter_duree_pause(conn, id, 0);  // only clears the start
  const auto r = *rondes::trouver_par_id(conn, id);
  // 90 + 30 + 0 = 120 seconds in total, and the last call left no pause open.
  EXPECT_EQ(r.duree_pause_secondes, 120);
  EXPECT_FALSE(r.pause_debut);
}

// Every update on id 42, for both status texts as well as both pause calls, answers NotFound with
// the payload "Ronde #42".
TEST_F(RondeRepositoryTest, UpdatesOfAMissingRoundAreNotFound) {
  const std::function<void()> updates[] = {
      [&] { rondes::mettre_a_jour_statut(conn, 42, "en_cours"); },
      [&] { rondes::mettre_a_jour_statut(conn, 42, "terminee"); },
      [&] { rondes::enregistrer_debut_pause(conn, 42, DateTime::now_utc()); },
      [&] { rondes::ajouter_duree_pause(conn, 42, 10); },
  };
  for (const auto& update : updates) {
    const auto error = app_error_of(update);
    EXPECT_EQ(error.kind(), AppError::Kind::NotFound);
    EXPECT_EQ(error.payload(), "Ronde #42");
  }
}

TEST_F(RondeRepositoryTest, WavesOfARound) {
  const auto ronde = rondes::creer(conn, 1, 1);
  EXPECT_TRUE(tours::lister_par_ronde(conn, ronde).empty());
  EXPECT_EQ(tours::trouver_par_id(conn, 1), std::nullopt);
  // Waves are created as 3, 1, 2: the list is sorted by numero, while id 1 is the first inserted
  // and so holds numero 3.
  for (int numero : {3, 1, 2}) tours::creer(conn, ronde, numero);
  std::vector<int> numeros;
  for (const auto& t : tours::lister_par_ronde(conn, ronde)) numeros.push_back(t.numero);
  EXPECT_EQ(numeros, (std::vector<int>{1, 2, 3}));
  const auto first = *tours::trouver_par_id(conn, 1);
  EXPECT_EQ(first.numero, 3);
  EXPECT_EQ(first.id_ronde, ronde);
  EXPECT_EQ(first.statut, models::tour::StatutTour::EnAttente);
  EXPECT_FALSE(first.date_debut || first.date_fin);
  // A repeated numero within one round and an unknown round 99 are both refused by the database.
  sql_error_of([&] { tours::creer(conn, ronde, 1); });
  sql_error_of([&] { tours::creer(conn, 99, 1); });
  // Deleting the round takes its waves.
  conn.execute("DELETE FROM rondes");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tours"), 0);
}

}  // namespace
