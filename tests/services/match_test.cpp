/*
 * Tests score entry through requete::saisir_score against a SQLite pool provided by Base. The
 * cases cover first entries, corrections, refusals and the order of their checks, round closing,
 * pause folding, rollback on failure, and referees entering scores at the same time. The Saisie
 * fixture seeds a running round with two matches and a bye. Each test reads back team counters
 * through Totaux and log lines through Journal, filtered on kTarget. The concurrent tests run
 * their threads through test_support::Threads with queued_writers, then compare the totals with a
 * recomputation from the stored scores.
 */
#include "services/match_.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base.hpp"
#include "models/app_error.hpp"
#include "services/ronde.hpp"
#include "sql/error.hpp"
#include "support/queued_writers.hpp"
#include "support/threads.hpp"

namespace {

using models::AppError;
using models::match_::StatutMatch;
using models::ronde::StatutRonde;
using services_test::attendre_erreur;
using services_test::Base;
namespace requete = services_test::requete;
using services_test::Journal;
namespace match_ = services::match_;

// Log target of the score service; Journal::de keeps only the lines carrying it.
constexpr std::string_view kTarget = "korvane::services::match_";

// The three team counters a score changes, compared as one value; operator<< lets gtest print both
// sides when EXPECT_EQ fails.
struct Totaux {
  std::int32_t points, nb_victoires, nb_defaites;
  bool operator==(const Totaux&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Totaux& t) {
  return os << "{" << t.points << ", " << t.nb_victoires << ", " << t.nb_defaites << "}";
}

// A running round of four teams: Alpha-Bravo and Charlie-Delta, plus Echo's bye.
class Saisie : public ::testing::Test, public Base {
 protected:
  // Points per win, loss and bye are 3, 1 and 2, the pv, pd and pb of the concurrent test. So a
  // win reads {3, 1, 0} and a loss {1, 0, 1}. Members initialise in declaration order, so each id
  // below can use the ones above it.
  std::int64_t id_tournoi = tournoi(3, 1, 2);
  std::int64_t a = equipe(id_tournoi, "Alpha");
  std::int64_t b = equipe(id_tournoi, "Bravo");
  std::int64_t c = equipe(id_tournoi, "Charlie");
  std::int64_t d = equipe(id_tournoi, "Delta");
  std::int64_t e = equipe(id_tournoi, "Echo");
  std::int64_t id_ronde = ronde(id_tournoi, 1);
  std::int64_t id_tour = tour(id_ronde, 1);
  // ab and cd sit on tour 1 at positions 1 and 2; bye_e has no second team and is given no tour.
  std::int64_t ab = match(id_ronde, a, b, id_tour, 1);
  std::int64_t cd = match(id_ronde, c, d, id_tour, 2);
  std::int64_t bye_e = match(id_ronde, e, std::nullopt);

  // Reads the team row again on each call, so it shows what the last entry wrote.
  Totaux totaux(std::int64_t id) {
    auto t = lire_equipe(id);
    return {t.points, t.nb_victoires, t.nb_defaites};
  }
};

TEST_F(Saisie, PremiereSaisie) {
  Journal journal;
  auto r = requete::saisir_score(pool(), ab, 25, 20);
  EXPECT_EQ(totaux(a), (Totaux{3, 1, 0}));
  EXPECT_EQ(totaux(b), (Totaux{1, 0, 1}));
  EXPECT_FALSE(r.est_correction);
  EXPECT_FALSE(r.ronde_cloturee);
  EXPECT_EQ(r.id_tournoi, id_tournoi);
  EXPECT_EQ(r.match.id, ab);
  EXPECT_EQ(r.match.statut, StatutMatch::Termine);
  EXPECT_EQ(r.match.score_equipe_1, 25);
  EXPECT_EQ(r.match.score_equipe_2, 20);
  EXPECT_EQ(r.match.nom_equipe_2, "Bravo");
  EXPECT_EQ(r.match.tour_numero, 1);
  EXPECT_TRUE(lire_match(ab).date_resultat);
  // All five teams are ranked, Echo included; Alpha leads with 25 − 20 = 5.
  ASSERT_EQ(r.classement.size(), 5u);
  EXPECT_EQ(r.classement[0].id, a);
  EXPECT_EQ(r.classement[0].diff_points, 5);
  // cd is still pending, so the first entry does not close the round.
  EXPECT_EQ(lire_ronde(id_ronde).statut, StatutRonde::EnCours);

  auto lignes = journal.de(kTarget);
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_EQ(lignes[0].niveau, logging::Level::Info);
  EXPECT_EQ(lignes[0].message, "Score saisi : match #" + std::to_string(ab) + " → 25-20 (ronde #" +
                                   std::to_string(id_ronde) + ", tournoi #" +
                                   std::to_string(id_tournoi) + ")");
  EXPECT_EQ(lignes[0].champs,
            (decltype(lignes[0].champs){{"match_id", std::to_string(ab)},
                                        {"ronde_id", std::to_string(id_ronde)},
                                        {"tournoi_id", std::to_string(id_tournoi)},
                                        {"score_equipe_1", "25"},
                                        {"score_equipe_2", "20"}}));
}

// Each case enters a first score, then a second score as a correction. The totals must show only
// the second result, so the first credit has to be undone. For example, 18-25 credits Bravo; 25-23
// then removes that credit and gives Alpha {3, 1, 0}.
TEST_F(Saisie, Corrections) {
  struct Cas {
    std::string nom;
    std::int32_t s1, s2, n1, n2;
    Totaux a, b;
  };
  const std::vector<Cas> cas = {
      {"memes scores", 25, 20, 25, 20, {3, 1, 0}, {1, 0, 1}},
      {"le vainqueur change", 25, 20, 20, 25, {1, 0, 1}, {3, 1, 0}},
      {"le vainqueur change dans l'autre sens", 18, 25, 25, 23, {3, 1, 0}, {1, 0, 1}},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    // Resets between cases so each one starts from zero totals and a pending match.
    executer("UPDATE equipes SET points = 0, nb_victoires = 0, nb_defaites = 0");
    executer(
        "UPDATE matchs SET statut = 'en_attente', score_equipe_1 = NULL, score_equipe_2 = NULL "
        "WHERE id = ?",
        {ab});
    requete::saisir_score(pool(), ab, k.s1, k.s2);
    // Created after the first entry, so it captures only the correction's Warn line.
    Journal journal;
    auto r = requete::saisir_score(pool(), ab, k.n1, k.n2);
    EXPECT_TRUE(r.est_correction);
    EXPECT_EQ(totaux(a), k.a);
    EXPECT_EQ(totaux(b), k.b);
    EXPECT_EQ(r.match.score_equipe_1, k.n1);
    EXPECT_TRUE(lire_match(ab).date_resultat);
    auto lignes = journal.de(kTarget);
    ASSERT_EQ(lignes.size(), 1u);
    EXPECT_EQ(lignes[0].niveau, logging::Level::Warn);
    EXPECT_EQ(lignes[0].message, "Correction de score pour le match #" + std::to_string(ab));
    EXPECT_EQ(lignes[0].champs, (decltype(lignes[0].champs){{"match_id", std::to_string(ab)},
                                                            {"old_s1", std::to_string(k.s1)},
                                                            {"old_s2", std::to_string(k.s2)},
                                                            {"new_s1", std::to_string(k.n1)},
                                                            {"new_s2", std::to_string(k.n2)}}));
  }
}

TEST_F(Saisie, CorrectionDUnResultatNulStocke) {
  // A tie stored before ties were refused was credited to team 2: the undo mirrors that.
  executer(
      "UPDATE matchs SET statut = 'termine', score_equipe_1 = 21, score_equipe_2 = 21 WHERE id = ?",
      {ab});
  // Alpha holds a loss (1 point) and Bravo a win (3 points), as if team 2 had won the 21-21. After
  // the 25-20 correction, Bravo is back at exactly {1, 0, 1}, which holds only if the stored tie
  // was undone as a Bravo win.
  executer("UPDATE equipes SET points = 1, nb_defaites = 1 WHERE id = ?", {a});
  executer("UPDATE equipes SET points = 3, nb_victoires = 1 WHERE id = ?", {b});
  requete::saisir_score(pool(), ab, 25, 20);
  EXPECT_EQ(totaux(a), (Totaux{3, 1, 0}));
  EXPECT_EQ(totaux(b), (Totaux{1, 0, 1}));
}

TEST_F(Saisie, EgaliteRefuseeSansRienEcrire) {
  attendre_erreur([&] { requete::saisir_score(pool(), ab, 21, 21); }, AppError::Kind::BadRequest,
                  "Un match ne peut pas se terminer sur une égalité");
  EXPECT_EQ(lire_match(ab).statut, StatutMatch::EnAttente);
  EXPECT_EQ(totaux(a), (Totaux{0, 0, 0}));
  EXPECT_EQ(totaux(b), (Totaux{0, 0, 0}));
  // Nor as a correction.
  requete::saisir_score(pool(), ab, 25, 20);
  // A 0-0 correction of a stored 25-20 is refused too, and the 25-20 and its credits stay in
  // place.
  attendre_erreur([&] { requete::saisir_score(pool(), ab, 0, 0); }, AppError::Kind::BadRequest,
                  "Un match ne peut pas se terminer sur une égalité");
  EXPECT_EQ(lire_match(ab).score_equipe_1, 25);
  EXPECT_EQ(totaux(a), (Totaux{3, 1, 0}));
  EXPECT_EQ(totaux(b), (Totaux{1, 0, 1}));
}

// Most cases send a 21-21 tie on purpose. Each still gets its own error (not found, bye, round not
// running, tournament missing), which shows those checks run before the tie check.
TEST_F(Saisie, RefusDansLOrdreDesVerifications) {
  const auto attente = ronde(id_tournoi, 2, "en_attente");
  const auto m_attente = match(attente, a, c);
  const auto finie = ronde(id_tournoi, 3, "terminee");
  const auto m_finie = match(finie, a, d);
  // A round whose tournament row is gone (foreign keys off for this set-up only).
  const auto orpheline = ronde(id_tournoi, 4);
  const auto m_orphelin = match(orpheline, b, c);
  {
    // Foreign keys are turned off on this one connection to point the round at tournament 777,
    // then turned back on before the connection returns to the pool.
    auto conn = pool().acquire();
    conn->execute("PRAGMA foreign_keys = OFF");
    sql::Statement(*conn, "UPDATE rondes SET id_tournoi = 777 WHERE id = ?")
        .bind(1, orpheline)
        .execute();
    conn->execute("PRAGMA foreign_keys = ON");
  }
  struct Cas {
    std::int64_t id;
    std::int32_t s1, s2;
    AppError::Kind kind;
    std::string texte;
  };
  const std::vector<Cas> cas = {
      {999, 21, 21, AppError::Kind::NotFound, "Match #999"},
      {bye_e, 21, 21, AppError::Kind::BadRequest,
       "Impossible de saisir un score pour un match bye"},
      {m_attente, 25, 20, AppError::Kind::UnprocessableEntity,
       "La ronde #" + std::to_string(attente) +
           " n'est pas en cours (statut: en_attente). Démarrez la ronde avant de saisir des "
           "scores."},
      {m_finie, 21, 21, AppError::Kind::UnprocessableEntity,
       "La ronde #" + std::to_string(finie) +
           " n'est pas en cours (statut: terminee). Démarrez la ronde avant de saisir des scores."},
      {m_orphelin, 21, 21, AppError::Kind::NotFound, "Tournoi #777"},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.texte);
    attendre_erreur([&] { requete::saisir_score(pool(), k.id, k.s1, k.s2); }, k.kind, k.texte);
  }
  // No refused entry changed any team's counters.
  for (auto id : {a, b, c, d, e}) EXPECT_EQ(totaux(id), (Totaux{0, 0, 0}));
  EXPECT_EQ(lire_match(bye_e).statut, StatutMatch::Bye);
}

TEST_F(Saisie, LeDernierMatchClotLaRonde) {
  auto r1 = requete::saisir_score(pool(), ab, 25, 20);
  EXPECT_FALSE(r1.ronde_cloturee);
  auto r2 = requete::saisir_score(pool(), cd, 15, 25);
  EXPECT_TRUE(r2.ronde_cloturee);
  const auto ronde_apres = lire_ronde(id_ronde);
  EXPECT_EQ(ronde_apres.statut, StatutRonde::Terminee);
  EXPECT_TRUE(ronde_apres.date_fin);
  // The standings already hold this score: Delta won by 10.
  ASSERT_EQ(r2.classement.size(), 5u);
  // Delta's 25-15 win by 10 ranks above Alpha's 5.
  EXPECT_EQ(r2.classement[0].id, d);
  EXPECT_EQ(r2.classement[0].diff_points, 10);
  // Closed: no correction any more.
  attendre_erreur(
      [&] { requete::saisir_score(pool(), ab, 20, 25); }, AppError::Kind::UnprocessableEntity,
      "La ronde #" + std::to_string(id_ronde) +
          " n'est pas en cours (statut: terminee). Démarrez la ronde avant de saisir des scores.");
}

TEST_F(Saisie, RondeEnPauseAccepteEtReplieLaPauseALaCloture) {
  // The pause began 1000 s before the first entry.
  executer("UPDATE rondes SET pause_debut = datetime('now', '-1000 seconds') WHERE id = ?",
           {id_ronde});
  EXPECT_FALSE(requete::saisir_score(pool(), ab, 25, 20).ronde_cloturee);
  // An entry that does not close the round leaves the pause open.
  EXPECT_TRUE(lire_ronde(id_ronde).pause_debut);
  EXPECT_TRUE(requete::saisir_score(pool(), cd, 25, 20).ronde_cloturee);
  const auto r = lire_ronde(id_ronde);
  EXPECT_EQ(r.pause_debut, std::nullopt);
  // Closing clears pause_debut and adds the elapsed time to duree_pause_secondes. It is at least
  // 1000, and the upper bound of 2000 allows for a slow run.
  EXPECT_GE(r.duree_pause_secondes, 1000);
  EXPECT_LT(r.duree_pause_secondes, 2000);
}

TEST_F(Saisie, UnEchecEnCoursDeRouteNeLaisseRien) {
  // Team 2's credit fails after the match and team 1 were written: nothing of it stays.
  executer("CREATE TRIGGER refus AFTER UPDATE OF points ON equipes WHEN NEW.id = " +
           std::to_string(b) + " BEGIN SELECT RAISE(ABORT, 'refus de test'); END");
  try {
    requete::saisir_score(pool(), ab, 25, 20);
    ADD_FAILURE() << "aucune erreur";
  } catch (const sql::Error& err) {
    EXPECT_NE(std::string(err.what()).find("refus de test"), std::string::npos) << err.what();
  }
  // The match and Alpha's counters are unchanged, so the whole entry was rolled back together.
  EXPECT_EQ(lire_match(ab).statut, StatutMatch::EnAttente);
  EXPECT_EQ(lire_match(ab).score_equipe_1, std::nullopt);
  EXPECT_EQ(totaux(a), (Totaux{0, 0, 0}));
}

TEST_F(Saisie, AnnulerEtAppliquerExigentUneEquipe2) {
  auto bye = lire_match(bye_e);
  auto conn = pool().acquire();
  // Both lower-level calls get the bye directly and skip the checks saisir_score makes, so each
  // fails with InternalError instead of touching the counters.
  attendre_erreur([&] { match_::appliquer_resultat(*conn, bye, 25, 20, 3, 1); },
                  AppError::Kind::InternalError, "id_equipe_2 absent malgré vérification non-bye");
  attendre_erreur([&] { match_::annuler_resultat(*conn, bye, 3, 1); },
                  AppError::Kind::InternalError, "id_equipe_2 absent malgré vérification non-bye");
}

TEST_F(Saisie, ObtenirMatchAvecEquipes) {
  auto m = requete::obtenir_match_avec_equipes(pool(), bye_e);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->nom_equipe_1, "Echo");
  EXPECT_EQ(m->id_equipe_2, std::nullopt);
  // An unknown id gives an empty result rather than an error.
  EXPECT_FALSE(requete::obtenir_match_avec_equipes(pool(), 31337));
}

TEST_F(Saisie, DeuxArbitresEnMemeTempsLeSecondCorrige) {
  // Both enter the first score of the same match at the same moment: one entry comes first,
  // the other sees its result and is a correction. Repeated to give a race every chance.
  for (int essai = 0; essai < 25; ++essai) {
    SCOPED_TRACE("essai " + std::to_string(essai));
    executer("UPDATE equipes SET points = 0, nb_victoires = 0, nb_defaites = 0");
    executer(
        "UPDATE matchs SET statut = 'en_attente', score_equipe_1 = NULL, score_equipe_2 = NULL "
        "WHERE id = ?",
        {ab});
    // The latch releases both threads together, so both entries race for the same pending match.
    std::latch depart(2);
    // Each thread writes only its own slot, and the slots are read after join.
    std::vector<match_::ResultatSaisie> resultats(2);
    test_support::Threads fils("the 2 referees", test_support::queued_writers(pool()));
    for (int i = 0; i < 2; ++i) {
      fils.start([&, i] {
        depart.arrive_and_wait();
        resultats[i] = requete::saisir_score(pool(), ab, i == 0 ? 25 : 20, i == 0 ? 20 : 25);
      });
    }
    fils.join();
    // Exactly one of the two entries must see the other's result and count as a correction.
    EXPECT_NE(resultats[0].est_correction, resultats[1].est_correction);
    const auto m = lire_match(ab);
    // The winner is taken from the stored score, since either thread may have written last.
    const bool a_gagne = *m.score_equipe_1 > *m.score_equipe_2;
    EXPECT_EQ(totaux(a), a_gagne ? (Totaux{3, 1, 0}) : (Totaux{1, 0, 1}));
    EXPECT_EQ(totaux(b), a_gagne ? (Totaux{1, 0, 1}) : (Totaux{3, 1, 0}));
  }
}

// Eight referees enter and correct the scores of the same matches at once. Afterwards every
// team's totals equal a recomputation from the stored scores and byes.
TEST(SaisieConcurrente, LesTotauxRestentExacts) {
  Base base;
  const std::int32_t pv = 3, pd = 1, pb = 2;
  const auto id_tournoi = base.tournoi(pv, pd, pb);
  std::vector<std::int64_t> equipes;
  for (int i = 0; i < 9; ++i)
    equipes.push_back(base.equipe(id_tournoi, "Equipe " + std::to_string(i)));
  // Eight teams play four matches (0-1, 2-3, 4-5, 6-7); team 8 has the bye.
  const auto id_ronde = base.ronde(id_tournoi, 1);
  std::vector<std::int64_t> matchs;
  for (int i = 0; i + 1 < 8; i += 2)
    matchs.push_back(base.match(id_ronde, equipes[i], equipes[i + 1]));
  // The bye, credited as round generation does, and one match never scored keeps the round open.
  base.match(id_ronde, equipes[8], std::nullopt);
  base.executer("UPDATE equipes SET points = points + ?, nb_byes = nb_byes + 1 WHERE id = ?",
                {pb, equipes[8]});
  // Team 8 against team 0 is never scored, so the round stays open and every entry remains allowed
  // as a correction.
  const auto ouverte = base.match(id_ronde, equipes[8], equipes[0]);
  (void)ouverte;

  constexpr int kFils = 8;
  constexpr int kSaisies = 40;
  std::atomic<int> erreurs{0};
  test_support::Threads fils("the 8 referees", test_support::queued_writers(base.pool()));
  for (int f = 0; f < kFils; ++f) {
    fils.start([&, f] {
      // Each thread seeds its own generator with f + 1, so its sequence of matches and scores is
      // the same on every run.
      std::mt19937 gen(static_cast<unsigned>(f + 1));
      for (int i = 0; i < kSaisies; ++i) {
        const auto id = matchs[gen() % matchs.size()];
        std::int32_t s1 = static_cast<std::int32_t>(gen() % 26);
        std::int32_t s2 = static_cast<std::int32_t>(gen() % 26);
        // Ties are refused, so a draw is shifted apart: 25-25 becomes 25-27.
        if (s1 == s2) s2 = s1 + 2;
        try {
          requete::saisir_score(base.pool(), id, s1, s2);
        } catch (const std::exception& e) {
          ++erreurs;
          ADD_FAILURE() << e.what();
        }
      }
    });
  }
  fils.join();
  EXPECT_EQ(erreurs.load(), 0);

  // Recomputes from the stored rows: a bye adds pb, and a finished match adds pv and a win to the
  // winner and pd and a loss to the loser.
  std::map<std::int64_t, Totaux> attendu;
  for (auto id : equipes) attendu[id] = {0, 0, 0};
  auto conn = base.pool().acquire();
  for (const auto& m : db::repository::match_::lister_par_tournoi(*conn, id_tournoi)) {
    if (m.statut == StatutMatch::Bye) {
      attendu[m.id_equipe_1].points += pb;
      continue;
    }
    // Skips the open match, which is still pending.
    if (m.statut != StatutMatch::Termine) continue;
    const bool g1 = *m.score_equipe_1 > *m.score_equipe_2;
    auto& t1 = attendu[m.id_equipe_1];
    auto& t2 = attendu[*m.id_equipe_2];
    t1.points += g1 ? pv : pd;
    t2.points += g1 ? pd : pv;
    (g1 ? t1.nb_victoires : t1.nb_defaites)++;
    (g1 ? t2.nb_defaites : t2.nb_victoires)++;
  }
  for (const auto& t : db::repository::equipe::lister_par_tournoi(*conn, id_tournoi)) {
    SCOPED_TRACE(t.nom);
    EXPECT_EQ((Totaux{t.points, t.nb_victoires, t.nb_defaites}), attendu[t.id]);
  }
  // The 320 draws from fixed seeds cover every match, so each one must end Termine.
  for (auto id : matchs) {
    EXPECT_EQ(db::repository::match_::trouver_par_id(*conn, id)->statut, StatutMatch::Termine);
  }
}

}  // namespace
