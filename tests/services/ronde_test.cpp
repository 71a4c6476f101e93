/*
 * Tests the round service: pausing and resuming a round, folding an open pause into the stored
 * pause total, closing a round automatically once its matches are done, and reading waves with
 * their matches. Every fixture test starts from one tournament with two teams, Alpha and Bravo,
 * made by Base helpers, then inserts its own rounds, waves and matches. State changes go either
 * through the requete helpers or through pause_a and reprise_a, which pass a fixed instant inside
 * a committed transaction so that durations are exact. Log lines are captured per test with
 * Journal and filtered by target.
 */
#include "services/ronde.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "base.hpp"
#include "models/app_error.hpp"
#include "sql/transaction.hpp"
#include "support/queued_writers.hpp"
#include "support/threads.hpp"

namespace {

using models::AppError;
using models::datetime::DateTime;
using models::ronde::StatutRonde;
using services_test::attendre_erreur;
using services_test::Base;
namespace requete = services_test::requete;
using services_test::Journal;
namespace ronde = services::ronde;

// Log target of the round service, so lines from the repository target do not count in the line
// totals.
constexpr std::string_view kTarget = "korvane::services::ronde";

// `s` seconds and `ns` nanoseconds after a fixed moment.
DateTime instant(std::int64_t s, std::uint32_t ns = 0) {
  // Offsets are added to one fixed epoch second; value() throws if from_unix refuses the pair, so
  // nanoseconds must stay below one second.
  return DateTime::from_unix(1'714'816'800 + s, ns).value();
}

class Ronde : public ::testing::Test, public Base {
 protected:
  // Members are initialized in declaration order, so the tournament exists before the two teams
  // that reference it.
  std::int64_t id_tournoi = tournoi();
  std::int64_t a = equipe(id_tournoi, "Alpha");
  std::int64_t b = equipe(id_tournoi, "Bravo");

  // Pause and resume at given instants, inside a write transaction as the pool forms do.
  void pause_a(std::int64_t id, const DateTime& t) {
    sql::Transaction tx(pool());
    ronde::mettre_en_pause(tx.connection(), id, t);
    tx.commit();
  }
  models::ronde::Ronde reprise_a(std::int64_t id, const DateTime& t) {
    sql::Transaction tx(pool());
    auto r = ronde::reprendre(tx.connection(), id, t);
    tx.commit();
    return r;
  }
};

// Four refusals, each with its own error kind: a waiting or finished round is UnprocessableEntity,
// an already paused one is Conflict, and an unknown id is NotFound.
TEST_F(Ronde, MiseEnPauseRefusee) {
  const auto en_attente = ronde(id_tournoi, 1, "en_attente");
  const auto terminee = ronde(id_tournoi, 2, "terminee");
  // Created running, then paused on the next line before the loop, so the third case meets a round
  // that is already paused.
  const auto en_pause = ronde(id_tournoi, 3, "en_cours");
  requete::mettre_en_pause(pool(), en_pause);
  struct Cas {
    std::int64_t id;
    AppError::Kind kind;
    std::string texte;
  };
  for (const Cas& c :
       {Cas{en_attente, AppError::Kind::UnprocessableEntity, "La ronde n'est pas en cours"},
        Cas{terminee, AppError::Kind::UnprocessableEntity, "La ronde n'est pas en cours"},
        Cas{en_pause, AppError::Kind::Conflict, "La ronde est déjà en pause"},
        Cas{987, AppError::Kind::NotFound, "Ronde #987"}}) {
    SCOPED_TRACE(c.texte);
    attendre_erreur([&] { requete::mettre_en_pause(pool(), c.id); }, c.kind, c.texte);
  }
  // A refused pause leaves pause_debut unset on the rounds that were not running.
  EXPECT_EQ(lire_ronde(en_attente).pause_debut, std::nullopt);
  EXPECT_EQ(lire_ronde(terminee).pause_debut, std::nullopt);
}

TEST_F(Ronde, MiseEnPauseEnregistreLeDebutEtJournalise) {
  Journal journal;
  const auto id = ronde(id_tournoi, 1);
  const auto avant = DateTime::now_utc();
  auto r = requete::mettre_en_pause(pool(), id);
  ASSERT_TRUE(r.pause_debut);
  EXPECT_GE(*r.pause_debut, avant);
  EXPECT_LE(*r.pause_debut, DateTime::now_utc());
  EXPECT_EQ(r.statut, StatutRonde::EnCours);
  EXPECT_EQ(r.duree_pause_secondes, 0);
  EXPECT_EQ(lire_ronde(id), r);
  auto lignes = journal.de(kTarget);
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_EQ(lignes[0].niveau, logging::Level::Info);
  EXPECT_EQ(lignes[0].message, "⏸ Ronde #" + std::to_string(id) + " mise en pause");
  EXPECT_EQ(lignes[0].champs, (decltype(lignes[0].champs){{"ronde_id", std::to_string(id)}}));
}

TEST_F(Ronde, RepriseSansPauseRefuseeQuelQueSoitLeStatut) {
  // Each status gets its own round number, 1, 2 or 3, so the three rounds of one tournament stay
  // distinct.
  for (const std::string statut : {"en_attente", "en_cours", "terminee"}) {
    SCOPED_TRACE(statut);
    const auto id = ronde(id_tournoi,
                          statut == "en_attente" ? 1
                          : statut == "en_cours" ? 2
                                                 : 3,
                          statut);
    attendre_erreur([&] { requete::reprendre(pool(), id); }, AppError::Kind::Conflict,
                    "La ronde n'est pas en pause");
  }
  attendre_erreur([&] { requete::reprendre(pool(), 4242); }, AppError::Kind::NotFound,
                  "Ronde #4242");
}

// The result is the truncated whole seconds between the two instants, floored at zero: 100.0 to
// 190.7 gives 90, 100.3 to 191.0 is 90.7 and gives 90, and an end before the start gives 0.
TEST(DureePause, SecondesEntieresEtJamaisNegative) {
  struct Cas {
    std::int64_t s0;
    std::uint32_t ns0;
    std::int64_t s1;
    std::uint32_t ns1;
    std::int64_t attendu;
  };
  for (const Cas& c : {Cas{100, 0, 190, 700'000'000, 90}, Cas{100, 300'000'000, 191, 0, 90},
                       Cas{100, 0, 100, 999'999'999, 0}, Cas{100, 0, 101, 0, 1},
                       Cas{100, 0, 95, 0, 0}, Cas{100, 500'000'000, 100, 0, 0}}) {
    EXPECT_EQ(
        ronde::duree_pause(*DateTime::from_unix(c.s0, c.ns0), *DateTime::from_unix(c.s1, c.ns1)),
        c.attendu)
        << c.s0 << "." << c.ns0 << " -> " << c.s1 << "." << c.ns1;
  }
}

TEST_F(Ronde, RepriseAjouteLaDureeEnSecondesEntieres) {
  struct Cas {
    std::string nom;
    std::int64_t ns_ecoules;  // from the pause start to the resume
    std::int64_t attendu;
  };
  const std::vector<Cas> cas = {
      {"90,7 s comptent 90", 90'700'000'000, 90},
      {"moins d'une seconde compte 0", 999'000'000, 0},
      {"l'horloge est revenue en arriere", -5'000'000'000, 0},
      {"exactement une seconde", 1'000'000'000, 1},
  };
  std::int32_t numero = 0;
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Journal journal;
    const auto id = ronde(id_tournoi, ++numero);
    // The start has a quarter second, so the fraction of the elapsed time decides the truncation
    // instead of landing on whole seconds.
    const auto debut = instant(20, 250'000'000);
    // The end is computed in total nanoseconds and split back into seconds and a remainder; even
    // the -5 s case stays positive, so / and % give a valid pair.
    const auto fin_ns = debut.unix_seconds() * 1'000'000'000LL + debut.nanosecond() + c.ns_ecoules;
    const auto fin = *DateTime::from_unix(fin_ns / 1'000'000'000,
                                          static_cast<std::uint32_t>(fin_ns % 1'000'000'000));
    pause_a(id, debut);
    EXPECT_EQ(lire_ronde(id).pause_debut, debut);
    auto r = reprise_a(id, fin);
    EXPECT_EQ(r.duree_pause_secondes, c.attendu);
    EXPECT_EQ(r.pause_debut, std::nullopt);
    EXPECT_EQ(lire_ronde(id), r);
    auto lignes = journal.de(kTarget);
    // The first line is the pause, the second is the resume, which carries the duration in both
    // the message and its fields.
    ASSERT_EQ(lignes.size(), 2u);
    EXPECT_EQ(lignes[1].message, "▶ Ronde #" + std::to_string(id) + " reprise après " +
                                     std::to_string(c.attendu) + "s de pause");
    EXPECT_EQ(lignes[1].champs,
              (decltype(lignes[1].champs){{"ronde_id", std::to_string(id)},
                                          {"duree_pause_s", std::to_string(c.attendu)}}));
  }
}

TEST_F(Ronde, DeuxPausesSAdditionnent) {
  const auto id = ronde(id_tournoi, 1);
  pause_a(id, instant(0));
  reprise_a(id, instant(30));
  pause_a(id, instant(40));
  // Both pauses add up: 30 s from the first and 45 s from the second give 75.
  EXPECT_EQ(reprise_a(id, instant(85)).duree_pause_secondes, 75);
}

TEST_F(Ronde, RepriseDUneRondeTermineeEnPause) {
  const auto id = ronde(id_tournoi, 1);
  pause_a(id, instant(0));
  // The round is finished directly in SQL while paused, to show that resuming does not depend on
  // the status.
  executer("UPDATE rondes SET statut = 'terminee' WHERE id = ?", {id});
  auto r = reprise_a(id, instant(12));
  EXPECT_EQ(r.statut, StatutRonde::Terminee);
  EXPECT_EQ(r.duree_pause_secondes, 12);
}

TEST_F(Ronde, ClorePauseSansPauseNeTouchePasLaBase) {
  const auto id = ronde(id_tournoi, 1);
  auto r = lire_ronde(id);
  // An in-memory database with no tables: if the fold ran any statement it would throw, so no
  // throw shows that a round without a pause never touches the database.
  sql::Connection vide(":memory:");  // no table: any statement would fail
  EXPECT_NO_THROW(ronde::clore_pause_en_cours(vide, r, DateTime::now_utc()));
}

TEST_F(Ronde, ClorePauseReplieLaPauseSansJournal) {
  Journal journal("korvane=debug");
  const auto id = ronde(id_tournoi, 1);
  pause_a(id, instant(0));
  auto copie = lire_ronde(id);
  const auto deja = journal.de("korvane::db::repository::ronde").size();
  {
    sql::Transaction tx(pool());
    // The pause is folded at 42.9 s, which counts as 42.
    ronde::clore_pause_en_cours(tx.connection(), copie, instant(42, 900'000'000));
    tx.commit();
  }
  auto apres = lire_ronde(id);
  EXPECT_EQ(apres.duree_pause_secondes, 42);
  EXPECT_EQ(apres.pause_debut, std::nullopt);
  EXPECT_TRUE(copie.pause_debut);  // the caller's copy is left as it was
  // A stale copy that still shows the pause adds nothing once the pause is closed.
  requete::clore_pause_en_cours(pool(), copie);
  EXPECT_EQ(lire_ronde(id).duree_pause_secondes, 42);
  // The single line is the pause from pause_a; neither fold writes a line to the service target.
  EXPECT_EQ(journal.de(kTarget).size(), 1u);  // only the pause line
  // Folding the pause reads the round and changes it silently: no line of its own.
  const auto lignes = journal.de("korvane::db::repository::ronde");
  // Only lines logged after the fold are checked, and each must be a lookup of this round.
  for (std::size_t i = deja; i < lignes.size(); ++i) {
    EXPECT_EQ(lignes[i].message, "Recherche ronde id=" + std::to_string(id));
  }
}

TEST_F(Ronde, ClotureAutomatique) {
  struct Cas {
    std::string nom;
    std::string statut;
    // A bye is a match created with no second team.
    std::vector<std::string> matchs;  // "en_attente", "termine", "bye"
    bool cloturee;
  };
  const std::vector<Cas> cas = {
      {"ronde en attente", "en_attente", {"termine"}, false},
      {"ronde terminee", "terminee", {"termine"}, false},
      {"un match en attente", "en_cours", {"termine", "en_attente", "bye"}, false},
      {"tous termines ou bye", "en_cours", {"termine", "termine", "bye"}, true},
      {"aucun match", "en_cours", {}, true},
  };
  std::int32_t numero = 0;
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Journal journal;
    const auto id = ronde(id_tournoi, ++numero, c.statut);
    for (const auto& s : c.matchs) {
      if (s == "bye") {
        match(id, a, std::nullopt);
        continue;
      }
      const auto m = match(id, a, b);
      // Matches not marked finished stay waiting, which blocks the close in the third case.
      if (s == "termine")
        executer(
            "UPDATE matchs SET statut = 'termine', score_equipe_1 = 25, score_equipe_2 = 20 WHERE "
            "id = ?",
            {m});
    }
    const auto avant = lire_ronde(id);
    EXPECT_EQ(requete::cloturer_si_complet(pool(), id), c.cloturee);
    const auto apres = lire_ronde(id);
    auto lignes = journal.de(kTarget);
    if (c.cloturee) {
      EXPECT_EQ(apres.statut, StatutRonde::Terminee);
      EXPECT_TRUE(apres.date_fin);
      ASSERT_EQ(lignes.size(), 1u);
      EXPECT_EQ(lignes[0].message, "✅ Ronde #" + std::to_string(id) + " clôturée automatiquement");
    } else {
      // A round that is not closed is left exactly as it was read, and nothing is logged.
      EXPECT_EQ(apres, avant);
      EXPECT_TRUE(lignes.empty());
    }
  }
  attendre_erreur([&] { requete::cloturer_si_complet(pool(), 5555); }, AppError::Kind::NotFound,
                  "Ronde #5555");
}

TEST_F(Ronde, ClotureAutomatiqueReplieLaPauseOuverte) {
  const auto id = ronde(id_tournoi, 1);
  pause_a(id, instant(0));
  {
    sql::Transaction tx(pool());
    // Closing a paused round folds the open pause first: 33.4 s counts as 33.
    EXPECT_TRUE(ronde::cloturer_si_complet(tx.connection(), id, instant(33, 400'000'000)));
    tx.commit();
  }
  auto r = lire_ronde(id);
  EXPECT_EQ(r.statut, StatutRonde::Terminee);
  EXPECT_EQ(r.duree_pause_secondes, 33);
  EXPECT_EQ(r.pause_debut, std::nullopt);
}

TEST_F(Ronde, ReprisesConcurrentesComptentLaPauseUneFois) {
  const auto id = ronde(id_tournoi, 1);
  // Paused 1000 s ago: counted once the total lies between 1000 and 2000, counted twice above.
  executer("UPDATE rondes SET pause_debut = datetime('now', '-1000 seconds') WHERE id = ?", {id});
  constexpr int kFils = 8;
  std::atomic<int> reussies{0}, conflits{0}, autres{0};
  test_support::Threads fils("the 8 resumptions", test_support::queued_writers(pool()));
  for (int i = 0; i < kFils; ++i) {
    fils.start([&, i] {
      try {
        // Even threads resume and odd threads fold from a fresh read, so a thread may act on a
        // copy that another thread has already closed.
        if (i % 2 == 0) {
          requete::reprendre(pool(), id);
        } else {
          requete::clore_pause_en_cours(pool(), lire_ronde(id));
        }
        ++reussies;
      } catch (const AppError& e) {
        (e.kind() == AppError::Kind::Conflict ? conflits : autres)++;
      }
    });
  }
  fils.join();
  EXPECT_EQ(autres.load(), 0);
  const auto r = lire_ronde(id);
  EXPECT_EQ(r.pause_debut, std::nullopt);
  // At least 1000 and under 2000 means the 1000 s pause was added exactly once despite eight
  // racing writers.
  EXPECT_GE(r.duree_pause_secondes, 1000);
  EXPECT_LT(r.duree_pause_secondes, 2000);
  EXPECT_GE(reussies.load(), 1);
}

TEST_F(Ronde, ToursAvecMatchs) {
  const auto id = ronde(id_tournoi, 1);
  const auto c = equipe(id_tournoi, "Charlie");
  const auto d = equipe(id_tournoi, "Delta");
  const auto e = equipe(id_tournoi, "Echo");
  // Waves are created out of order, 1, 3, 2; the listing returns them ordered by number, including
  // the empty wave 2.
  const auto t1 = tour(id, 1);
  const auto t3 = tour(id, 3);
  const auto t2 = tour(id, 2);  // a wave without any match
  // m12 is created before m11 but listed after it, so matches within a wave are not ordered by
  // insertion.
  const auto m12 = match(id, c, d, t1, 2, a);
  const auto m11 = match(id, a, b, t1, 1, e);
  const auto m31 = match(id, a, c, t3, 1);
  // A bye with no wave appears in none of the listed waves.
  match(id, e, std::nullopt);  // the bye belongs to no wave

  auto entrees = requete::lister_tours_avec_matchs(pool(), id);
  ASSERT_EQ(entrees.size(), 3u);
  EXPECT_EQ(entrees[0].tour.id, t1);
  EXPECT_EQ(entrees[1].tour.id, t2);
  EXPECT_EQ(entrees[2].tour.id, t3);
  ASSERT_EQ(entrees[0].matchs.size(), 2u);
  EXPECT_EQ(entrees[0].matchs[0].id, m11);
  EXPECT_EQ(entrees[0].matchs[1].id, m12);
  EXPECT_EQ(entrees[0].matchs[0].nom_equipe_1, "Alpha");
  EXPECT_EQ(entrees[0].matchs[0].tour_numero, 1);
  EXPECT_TRUE(entrees[1].matchs.empty());
  ASSERT_EQ(entrees[2].matchs.size(), 1u);
  EXPECT_EQ(entrees[2].matchs[0].id, m31);

  // An unknown round yields an empty list rather than an error.
  EXPECT_TRUE(requete::lister_tours_avec_matchs(pool(), 999).empty());

  auto seul = requete::get_tour_avec_matchs(pool(), t1);
  ASSERT_TRUE(seul);
  EXPECT_EQ(*seul, entrees[0]);
  // An unknown wave yields an empty optional.
  EXPECT_FALSE(requete::get_tour_avec_matchs(pool(), 999));

  const auto v = entrees[1].to_value();
  // An empty wave serializes its matches as an empty array next to the wave object.
  EXPECT_EQ(json::dump(v),
            R"({"matchs":[],"tour":)" + json::dump(entrees[1].tour.to_value()) + "}");
}

TEST_F(Ronde, RondeAvecToursEtByes) {
  const auto id = ronde(id_tournoi, 1);
  const auto c = equipe(id_tournoi, "Charlie");
  const auto t2 = tour(id, 2);
  const auto t1 = tour(id, 1);
  const auto m2 = match(id, a, b, t2, 1);
  const auto bye = match(id, c, std::nullopt);
  // This match has two teams but no wave, and it is listed among the byes after the real one.
  const auto hors_vague = match(id, a, c);  // no wave, not a bye: listed with the byes too

  auto lu = db::read(pool(),
                     [&](sql::Connection& conn) { return ronde::get_ronde_avec_tours(conn, id); });
  ASSERT_TRUE(lu);
  EXPECT_EQ(lu->ronde, lire_ronde(id));
  ASSERT_EQ(lu->tours.size(), 2u);
  // Waves come out ordered by number even though wave 2 was created first.
  EXPECT_EQ(lu->tours[0].tour.id, t1);
  EXPECT_TRUE(lu->tours[0].matchs.empty());
  ASSERT_EQ(lu->tours[1].matchs.size(), 1u);
  EXPECT_EQ(lu->tours[1].matchs[0].id, m2);
  ASSERT_EQ(lu->byes.size(), 2u);
  EXPECT_EQ(lu->byes[0].id, bye);
  EXPECT_EQ(lu->byes[1].id, hors_vague);

  EXPECT_FALSE(db::read(
      pool(), [&](sql::Connection& conn) { return ronde::get_ronde_avec_tours(conn, 999); }));
}

TEST_F(Ronde, CreerToursEtMatchsDansLOrdreDuPlan) {
  const auto id = ronde(id_tournoi, 1, "en_attente");
  const auto c = equipe(id_tournoi, "Charlie");
  const auto d = equipe(id_tournoi, "Delta");
  using services::appariement::TourPlanifie;
  // Two waves of one match each on field 1: the first refereed by Charlie with Alpha against
  // Bravo, the second with no referee, Charlie against Delta.
  const std::vector<TourPlanifie> plan = {{{{c, a, b, 1}}, 1}, {{{std::nullopt, c, d, 1}}, 2}};
  db::write(pool(), [&](sql::Connection& conn) { ronde::creer_tours_et_matchs(conn, id, plan); });

  auto entrees = requete::lister_tours_avec_matchs(pool(), id);
  ASSERT_EQ(entrees.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entrees[i].tour.numero, static_cast<std::int32_t>(i + 1));
    // Every created wave and match starts as waiting.
    EXPECT_EQ(entrees[i].tour.statut, models::tour::StatutTour::EnAttente);
    ASSERT_EQ(entrees[i].matchs.size(), 1u);
    const auto& m = entrees[i].matchs[0];
    EXPECT_EQ(m.id_equipe_1, plan[i].matchs[0].equipe_1);
    EXPECT_EQ(m.id_equipe_2, plan[i].matchs[0].equipe_2);
    EXPECT_EQ(m.arbitre_equipe_id, plan[i].matchs[0].arbitre);
    EXPECT_EQ(m.terrain_numero, 1);
    EXPECT_EQ(m.statut, models::match_::StatutMatch::EnAttente);
  }

  // An empty plan writes nothing.
  const auto vide = ronde(id_tournoi, 2, "en_attente");
  // The empty plan is passed to a separate waiting round, whose listing then stays empty.
  db::write(pool(), [&](sql::Connection& conn) { ronde::creer_tours_et_matchs(conn, vide, {}); });
  EXPECT_TRUE(requete::lister_tours_avec_matchs(pool(), vide).empty());
}

}  // namespace
