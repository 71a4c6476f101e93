// The final phase's decisions (tour names, court shares, pairings, sets won) as tables, and the
// bracket steps that only a database seeded by hand can reach (odd numbers of winners, teams
// missing from a match, lists of different lengths).

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <set>

#include "base.hpp"
#include "db/repository/phase_finale.hpp"
#include "services/phase_finale/phase_finale.hpp"

namespace {

namespace pf = services::phase_finale;
namespace repo = db::repository::phase_finale;
using models::AppError;
using models::phase_finale::GroupeBracket;
using models::phase_finale::ModeAppariement;
using models::phase_finale::StatutPhaseFinale;
using services_test::attendre_erreur;

// Names count up from the final: 1 is the final, up to 5 for the round of 32. Any higher number,
// and 0, reads "Tour k".
TEST(NomTour, FromTheFinalUp) {
  const std::pair<std::uint32_t, const char*> cases[] = {{1, "Finale"},
                                                         {2, "Demi-finale"},
                                                         {3, "Quart de finale"},
                                                         {4, "Huitième de finale"},
                                                         {5, "Seizième de finale"},
                                                         {6, "Tour 6"},
                                                         {7, "Tour 7"},
                                                         {0, "Tour 0"}};
  for (const auto& [k, nom] : cases) EXPECT_EQ(pf::nom_tour(k), nom) << k;
}

// The upper share is floor(terrains × haut / (haut + bas)), raised to 1 when any court exists, and
// the lower group gets the rest. For example, 4 courts with 8 + 2 teams: 32 / 10 = 3 upstairs and
// 1 downstairs. With 0 courts both shares stay 0.
TEST(PartagerTerrains, UpperShareRoundedDownButAtLeastOne) {
  constexpr std::uint32_t max_i32 = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::uint32_t terrains, haut, bas, attendu_haut, attendu_bas;
  };
  const Case cases[] = {
      {0, 4, 4, 0, 0},
      {1, 4, 4, 1, 0},
      {1, 2, 30, 1, 0},
      {2, 4, 4, 1, 1},
      {3, 4, 6, 1, 2},
      {3, 4, 10, 1, 2},  // 12/14 rounds to 0, raised to 1
      {4, 8, 2, 3, 1},
      {5, 8, 12, 2, 3},
      {2, 2, 4, 1, 1},
      {7, 5, 0, 7, 0},  // no lower group: every court upstairs
      // Courts × teams beyond 32 bits: the share stays the exact formula.
      {max_i32, 10, 10, 1073741823, 1073741824},
      {max_i32, 3, 1, 1610612735, 536870912},
      {4294967295u, 65535, 65535, 2147483647, 2147483648u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pf::partager_terrains(c.terrains, c.haut, c.bas),
              std::make_pair(c.attendu_haut, c.attendu_bas))
        << c.terrains << " courts, " << c.haut << " + " << c.bas;
  }
}

TEST(CompterSets, SetsWonNotPoints) {
  constexpr std::uint32_t grand = 2147483648u;  // 2^31: above every signed 32-bit value
  struct Case {
    std::vector<std::uint32_t> l1, l2;
    std::uint32_t s1, s2;
  };
  // Sets are compared position by position, only where both lists have a value, and a tied set
  // counts for neither team. Values at or above 2^31 must still compare as unsigned, so 2^31 beats
  // 1.
  const Case cases[] = {
      {{25, 25}, {20, 22}, 2, 0},
      {{25, 20, 15}, {20, 25, 10}, 2, 1},
      {{25, 20}, {20, 25}, 1, 1},
      {{25, 20, 15}, {25, 18, 15}, 1, 0},  // equal sets count for nobody
      {{0}, {0}, 0, 0},
      {{}, {25}, 0, 0},
      {{}, {}, 0, 0},
      {{25, 25, 25}, {20}, 1, 0},  // only the positions both lists have
      {{20}, {25, 0, 0}, 0, 1},
      {{10, 10, 10}, {99, 0, 0}, 2, 1},  // more points, fewer sets
      {{grand}, {1}, 1, 0},
      {{1}, {grand}, 0, 1},
      {{4294967295u}, {2147483647u}, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pf::compter_sets(c.l1, c.l2), (pf::SetsGagnes{c.s1, c.s2}))
        << repo::debug_sets(c.l1) << " / " << repo::debug_sets(c.l2);
  }
}

// Ids 1..n given in standing order, so each id is also its seed.
std::vector<std::int64_t> seeds(std::int64_t n) {
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 1; i <= n; ++i) ids.push_back(i);
  return ids;
}

// The bracket is the next power of two. Its first bit_ceil(n) − n entries are byes for the top
// seeds, and the rest pair the best remaining seed against the worst. For n = 6: bracket 8, byes
// for 1 and 2, then 3-6 and 4-5.
TEST(ApparierEquipes, ByStandingByesFirstThenBestAgainstWorst) {
  using A = pf::Appariement;
  constexpr auto none = std::nullopt;
  struct Case {
    std::int64_t n;
    std::vector<A> attendu;
  };
  const Case cases[] = {
      {2, {{1, 2}}},
      {3, {{1, none}, {2, 3}}},
      {4, {{1, 4}, {2, 3}}},
      {5, {{1, none}, {2, none}, {3, none}, {4, 5}}},
      {6, {{1, none}, {2, none}, {3, 6}, {4, 5}}},
      {8, {{1, 8}, {2, 7}, {3, 6}, {4, 5}}},
      {9, {{1, none}, {2, none}, {3, none}, {4, none}, {5, none}, {6, none}, {7, none}, {8, 9}}},
  };
  std::mt19937_64 moteur(1);
  for (const auto& c : cases) {
    EXPECT_EQ(pf::apparier_equipes(seeds(c.n), ModeAppariement::Classement, moteur), c.attendu)
        << c.n;
  }
}

TEST(ApparierEquipes, AtRandomByesStayWithTheBestSeedsAndEveryOtherTeamPlaysOnce) {
  std::mt19937_64 moteur(7);
  for (std::int64_t n = 2; n <= 33; ++n) {
    const auto entrees = pf::apparier_equipes(seeds(n), ModeAppariement::Aleatoire, moteur);
    const auto bracket = static_cast<std::int64_t>(std::bit_ceil(static_cast<std::uint64_t>(n)));
    // A bracket of 2^k slots holds 2^(k−1) entries, byes included.
    ASSERT_EQ(static_cast<std::int64_t>(entrees.size()), bracket / 2) << n;
    std::multiset<std::int64_t> vus;
    // As in Classement mode, the byes go to the top seeds in order, even when the draw is random.
    for (std::int64_t p = 0; p < bracket - n; ++p) {
      EXPECT_EQ(entrees[p], (pf::Appariement{p + 1, std::nullopt})) << n;
    }
    for (const auto& e : entrees) {
      vus.insert(e.equipe_1);
      if (e.equipe_2) vus.insert(*e.equipe_2);
    }
    const auto toutes = seeds(n);
    // The multiset must equal 1..n exactly, so no team is missing or appears twice.
    EXPECT_EQ(vus, (std::multiset<std::int64_t>(toutes.begin(), toutes.end()))) << n;
  }
}

TEST(ApparierEquipes, AtRandomEveryOrderIsEquallyLikely) {
  // 4 teams, no bye: the 24 orders of the pairs' slots, 24,000 draws from a fixed seed.
  std::mt19937_64 moteur(2024);
  std::map<std::vector<std::int64_t>, int> compte;
  for (int i = 0; i < 24000; ++i) {
    std::vector<std::int64_t> ordre;
    for (const auto& e : pf::apparier_equipes(seeds(4), ModeAppariement::Aleatoire, moteur)) {
      ordre.push_back(e.equipe_1);
      ordre.push_back(*e.equipe_2);
    }
    ++compte[ordre];
  }
  // All 24 orders of four teams appear. Each is expected about 24000 / 24 = 1000 times, and the
  // bounds allow ±15%.
  ASSERT_EQ(compte.size(), 24u);
  for (const auto& [ordre, n] : compte) {
    EXPECT_GT(n, 850);
    EXPECT_LT(n, 1150);
  }
}

// A tournament with teams 1..n (names "E01", ...) and a created phase.
class PhaseFinaleService : public services_test::Base, public ::testing::Test {
 protected:
  // Creates a tournament, n teams named E01 and up, and a phase in Classement mode; id_phase_ ties
  // the other helpers to this phase.
  void preparer(int n) {
    id_tournoi_ = tournoi();
    for (int i = 1; i <= n; ++i) equipes_.push_back(equipe(id_tournoi_, fmt::format("E{:02}", i)));
    auto c = pool().acquire();
    id_phase_ = repo::creer(*c, id_tournoi_, 2, ModeAppariement::Classement).id;
  }
  template <class F>
  auto ecrire(F f) {
    return db::write(pool(), f);
  }
  models::phase_finale::PhaseFinaleAvecBracket vue() {
    return db::read(pool(), [&](sql::Connection& c) { return pf::charger_bracket(c, id_phase_); });
  }
  // A tour of the upper group whose matches the given winners won, in this order.
  models::phase_finale::TourEliminatoire tour_gagne(std::int32_t numero,
                                                    const std::vector<std::int64_t>& gagnants) {
    return ecrire([&](sql::Connection& c) {
      auto t = repo::creer_tour(c, id_phase_, GroupeBracket::Haut, numero, "Tour", 3);
      for (std::size_t i = 0; i < gagnants.size(); ++i) {
        const auto m = repo::creer_match(c, t.id, gagnants[i], std::nullopt, std::nullopt,
                                         static_cast<std::int32_t>(i), true);
        repo::marquer_vainqueur(c, m.id, gagnants[i]);
      }
      return t;
    });
  }

  std::int64_t id_tournoi_ = 0;
  std::int64_t id_phase_ = 0;
  std::vector<std::int64_t> equipes_;
};

TEST_F(PhaseFinaleService, FirstTourWorkedExample) {
  preparer(6);
  const auto tour = ecrire([&](sql::Connection& c) {
    return pf::generer_premier_tour(c, id_phase_, GroupeBracket::Haut, equipes_,
                                    ModeAppariement::Classement, 2);
  });
  // Six teams need an 8-slot bracket, so the first tour is the quarter-finals (nom_tour(3)).
  EXPECT_EQ(tour.nom, "Quart de finale");
  EXPECT_EQ(tour.numero, 1);
  const auto& e = equipes_;
  const auto matchs = vue().haut.tours.at(0).matchs;
  ASSERT_EQ(matchs.size(), 4u);
  struct MatchEliminatoireAttendu {
    std::int64_t e1;
    std::optional<std::int64_t> e2, terrain, gagnant;
  };
  const MatchEliminatoireAttendu attendus[] = {
      {e[0], {}, {}, e[0]}, {e[1], {}, {}, e[1]}, {e[2], e[5], 1, {}}, {e[3], e[4], 2, {}}};
  for (std::size_t p = 0; p < 4; ++p) {
    EXPECT_EQ(matchs[p].position_bracket, static_cast<std::int32_t>(p));
    EXPECT_EQ(matchs[p].id_equipe_1, attendus[p].e1);
    EXPECT_EQ(matchs[p].id_equipe_2, attendus[p].e2);
    EXPECT_EQ(matchs[p].terrain_numero.has_value(), attendus[p].terrain.has_value());
    if (attendus[p].terrain) {
      EXPECT_EQ(*matchs[p].terrain_numero, *attendus[p].terrain);
    }
    EXPECT_EQ(matchs[p].gagnant_id, attendus[p].gagnant);
    EXPECT_EQ(matchs[p].est_bye, !attendus[p].e2);
  }

  // A group that already has a tour numbers the next first tour after it; too few teams is
  // refused before anything is read.
  const auto encore = ecrire([&](sql::Connection& c) {
    return pf::generer_premier_tour(c, id_phase_, GroupeBracket::Haut, {e[0], e[1]},
                                    ModeAppariement::Aleatoire, 0);
  });
  EXPECT_EQ(encore.numero, 2);
  EXPECT_EQ(encore.nom, "Finale");
  attendre_erreur(
      [&] {
        ecrire([&](sql::Connection& c) {
          return pf::generer_premier_tour(c, id_phase_, GroupeBracket::Bas, {e[0]},
                                          ModeAppariement::Classement, 1);
        });
      },
      AppError::Kind::BadRequest, "Un groupe doit avoir au moins 2 équipes, reçu : 1");
}

TEST_F(PhaseFinaleService, OddWinnersGiveALastByeWithoutCourts) {
  preparer(5);
  const auto& e = equipes_;
  struct Case {
    std::vector<std::int64_t> gagnants;
    const char* nom;
  };
  const Case cases[] = {{{e[0], e[1], e[2]}, "Demi-finale"},
                        {{e[0], e[1], e[2], e[3], e[4]}, "Quart de finale"},
                        {{e[4], e[3]}, "Finale"}};
  // numero goes up by 2 because each case creates tour numero, and terminer_tour then creates
  // numero + 1.
  std::int32_t numero = 1;
  for (const auto& c : cases) {
    const auto tour = tour_gagne(numero, c.gagnants);
    const auto suivant =
        ecrire([&](sql::Connection& conn) { return pf::terminer_tour(conn, tour.id); });
    ASSERT_TRUE(suivant) << c.nom;
    EXPECT_EQ(suivant->nom, c.nom);
    EXPECT_EQ(suivant->numero, numero + 1);
    EXPECT_EQ(suivant->nb_terrains, 3);
    const auto matchs = db::read(
        pool(), [&](sql::Connection& conn) { return pf::get_matchs_tour(conn, suivant->id); });
    // Winners are paired in order, and an odd last winner gets a bye. For example, 5 winners give
    // 3 matches, and the 3rd holds only the 5th winner.
    ASSERT_EQ(matchs.size(), (c.gagnants.size() + 1) / 2);
    for (std::size_t i = 0; i < matchs.size(); ++i) {
      const bool seul = 2 * i + 1 == c.gagnants.size();
      EXPECT_EQ(matchs[i].id_equipe_1, c.gagnants[2 * i]);
      EXPECT_EQ(matchs[i].id_equipe_2,
                seul ? std::nullopt : std::optional<std::int64_t>(c.gagnants[2 * i + 1]));
      EXPECT_EQ(matchs[i].est_bye, seul);
      EXPECT_EQ(matchs[i].gagnant_id,
                seul ? std::optional<std::int64_t>(c.gagnants[2 * i]) : std::nullopt);
      // The next tour gets no court numbers, even though it keeps 3 courts.
      EXPECT_EQ(matchs[i].terrain_numero, std::nullopt);
    }
    numero += 2;
  }
}

TEST_F(PhaseFinaleService, ClosingFinalsEndsThePhaseOnceBothGroupsAreDone) {
  preparer(4);
  const auto& e = equipes_;
  // No lower group at all: the upper final ends the phase. A tour without matches is a final.
  const auto finale = tour_gagne(1, {e[0]});
  EXPECT_EQ(ecrire([&](sql::Connection& c) { return pf::terminer_tour(c, finale.id); }),
            std::nullopt);
  EXPECT_EQ(vue().phase.statut, StatutPhaseFinale::Terminee);

  // Reopens the phase by hand so the same phase can test a lower group that is still open.
  repo::mettre_a_jour_statut(*pool().acquire(), id_phase_, StatutPhaseFinale::EnCours);
  const auto bas = ecrire([&](sql::Connection& c) {
    return repo::creer_tour(c, id_phase_, GroupeBracket::Bas, 1, "Finale", 0);
  });
  const auto vide = tour_gagne(2, {});
  EXPECT_EQ(ecrire([&](sql::Connection& c) { return pf::terminer_tour(c, vide.id); }),
            std::nullopt);
  EXPECT_EQ(vue().phase.statut, StatutPhaseFinale::EnCours);  // the lower tour is still open
  EXPECT_EQ(ecrire([&](sql::Connection& c) { return pf::terminer_tour(c, bas.id); }), std::nullopt);
  EXPECT_EQ(vue().phase.statut, StatutPhaseFinale::Terminee);
}

TEST_F(PhaseFinaleService, ScoreEntryOnMatchesSeededByHand) {
  preparer(4);
  const auto& e = equipes_;
  const auto ids = ecrire([&](sql::Connection& c) {
    // The three matches miss team 2, miss team 1, or have both teams; all are created with no
    // winner.
    const auto t = repo::creer_tour(c, id_phase_, GroupeBracket::Haut, 1, "Demi-finale", 1);
    return std::vector<std::int64_t>{
        repo::creer_match(c, t.id, e[0], std::nullopt, std::nullopt, 0, false).id,
        repo::creer_match(c, t.id, std::nullopt, e[1], std::nullopt, 1, false).id,
        repo::creer_match(c, t.id, e[2], e[3], std::nullopt, 2, false).id};
  });
  auto saisir = [&](std::int64_t id, std::vector<std::uint32_t> l1, std::vector<std::uint32_t> l2) {
    return ecrire([&](sql::Connection& c) { return pf::saisir_score_eliminatoire(c, id, l1, l2); });
  };
  // Only the winning side needs a team.
  attendre_erreur([&] { saisir(ids[0], {20}, {25}); }, AppError::Kind::BadRequest,
                  "L'équipe 2 n'est pas définie");
  attendre_erreur([&] { saisir(ids[1], {25}, {20}); }, AppError::Kind::BadRequest,
                  "L'équipe 1 n'est pas définie");
  // The side that is present may win even though its opponent was never set.
  EXPECT_EQ(saisir(ids[0], {25}, {20}).gagnant_id, e[0]);
  EXPECT_EQ(saisir(ids[1], {20}, {25}).gagnant_id, e[1]);
  // Lists of different lengths: the common sets decide, both lists are stored whole.
  attendre_erreur([&] { saisir(ids[2], {}, {25}); }, AppError::Kind::BadRequest,
                  "Égalité en nombre de sets impossible en phase éliminatoire");
  // Only the first set is compared, 25 against 20, so E03 wins 1-0; both lists are still stored
  // whole.
  const auto m = saisir(ids[2], {25, 25, 25}, {20});
  EXPECT_EQ(m.gagnant_id, e[2]);
  EXPECT_EQ(m.score_sets_equipe_1, "[25,25,25]");
  EXPECT_EQ(m.score_sets_equipe_2, "[20]");
}

}  // namespace
