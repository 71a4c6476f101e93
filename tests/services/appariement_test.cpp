/*
 * Checks generer_appariements and its referee key cle_arbitre. The engine ranks the teams and
 * gives the bye when their count is odd. It pairs the top remaining team with the first team below
 * it that it has not met, then cuts the pairs into waves and names one referee per court.
 * Hand-worked cases fix whole results, and focused tables isolate the bye, rematch, court and
 * referee rules. naif restates every rule plainly, and 300 seeded random histories must give
 * exactly its ResultatAppariement.
 */
#include "services/appariement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fabriques.hpp"

namespace {

using namespace services_test;
using services::appariement::cle_arbitre;
using services::appariement::CompteurArbitrages;
using services::appariement::ErreurAppariement;
using services::appariement::generer_appariements;
using services::appariement::MatchPlanifie;
using services::appariement::ResultatAppariement;
using services::appariement::TourPlanifie;

using Equipes = std::vector<models::equipe::Equipe>;
using Matchs = std::vector<models::match_::Match>;

// Teams named by letters in name order, with the given ids and points.
Equipes lettres(const std::vector<std::int64_t>& ids,
                const std::vector<std::int32_t>& points = {}) {
  // Letters follow position, not id: position i gets 'A' + i. With no points vector every team is
  // on 0; a non-empty one must hold at least ids.size() values.
  Equipes e;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    e.push_back(
        equipe(ids[i], std::string(1, static_cast<char>('A' + i)), points.empty() ? 0 : points[i]));
  }
  return e;
}

// The pairs formed, wave after wave.
std::vector<std::pair<std::int64_t, std::int64_t>> paires(const ResultatAppariement& r) {
  std::vector<std::pair<std::int64_t, std::int64_t>> p;
  for (const auto& t : r.tours)
    for (const auto& m : t.matchs) p.emplace_back(m.equipe_1, m.equipe_2);
  return p;
}

// Referees, wave after wave and court after court (0 for none).
std::vector<std::int64_t> arbitres(const ResultatAppariement& r) {
  std::vector<std::int64_t> a;
  for (const auto& t : r.tours)
    for (const auto& m : t.matchs) a.push_back(m.arbitre.value_or(0));
  return a;
}

TEST(Appariement, SansEquipeEchoue) {
  try {
    // An empty team list is rejected whatever the court count; reaching FAIL means nothing was
    // thrown.
    generer_appariements({}, {}, 2);
    FAIL() << "pas d'erreur";
  } catch (const ErreurAppariement& e) {
    EXPECT_STREQ(e.what(), "Impossible d'apparier : aucune équipe");
  }
}

// The same teams, the one at `position` with the stored Buchholz given.
Equipes avec_buchholz(Equipes e, std::size_t position, double buchholz) {
  // position must be a valid index; only the copy passed by value is changed.
  e[position].buchholz = buchholz;
  return e;
}

// Rounds worked out by hand, whole: the bye, then each wave's matches as {referee, team 1,
// team 2, court} and its number.
TEST(Appariement, ExemplesCalculesALaMain) {
  // attendu is compared whole, so the bye, every wave number, court, team order and referee must
  // all match.
  struct Cas {
    std::string nom;
    Equipes equipes;
    Matchs matchs;
    std::int32_t nb_terrains;
    ResultatAppariement attendu;
  };
  // With one court the same five-team ranking gives two waves. In wave 1 (4-2), teams 5, 1 and 3
  // are free with no refereeing yet, so the lowest id, 1, referees. In wave 2 (5-1), teams 4, 2
  // and 3 are free at 0, so 2 referees. Four teams on two courts leave nobody free to referee. The
  // lone team 9 still gets the bye although it had one, since no other team can take it.
  const std::vector<Cas> cas = {
      // Ranked A..E in the given order (ids 4, 2, 5, 1, 3): E (3) has the bye and referees
      // the first court, nobody is left for the second.
      {"cinq equipes sur deux terrains",
       lettres({4, 2, 5, 1, 3}),
       {},
       2,
       {3, {TourPlanifie{{MatchPlanifie{3, 4, 2, 1}, MatchPlanifie{std::nullopt, 5, 1, 2}}, 1}}}},
      {"cinq equipes sur un terrain",
       lettres({4, 2, 5, 1, 3}),
       {},
       1,
       {3,
        {TourPlanifie{{MatchPlanifie{1, 4, 2, 1}}, 1},
         TourPlanifie{{MatchPlanifie{2, 5, 1, 1}}, 2}}}},
      {"quatre equipes sur deux terrains: personne n'arbitre",
       lettres({1, 2, 3, 4}),
       {},
       2,
       {std::nullopt,
        {TourPlanifie{{MatchPlanifie{std::nullopt, 1, 2, 1}, MatchPlanifie{std::nullopt, 3, 4, 2}},
                      1}}}},
      // Wave 1 (A-B, C-D): E, F, G candidates at 0 -> E, F. Wave 2 (E-F): A, B, C, D, G with E
      // and F already at 1 -> A (id 1).
      {"sept equipes sur deux terrains",
       lettres({1, 2, 3, 4, 5, 6, 7}),
       {},
       2,
       {7,
        {TourPlanifie{{MatchPlanifie{5, 1, 2, 1}, MatchPlanifie{6, 3, 4, 2}}, 1},
         TourPlanifie{{MatchPlanifie{1, 5, 6, 1}}, 2}}}},
      // Ranking B, C, A, D (points, then stored Buchholz, then the given order): pairs B-C and
      // A-D; A then B referee.
      {"classement par points puis buchholz stocke puis ordre donne",
       avec_buchholz(lettres({1, 2, 3, 4}, {3, 6, 3, 3}), 2, 1.5),
       {},
       1,
       {std::nullopt,
        {TourPlanifie{{MatchPlanifie{1, 2, 3, 1}}, 1},
         TourPlanifie{{MatchPlanifie{2, 1, 4, 1}}, 2}}}},
      {"une equipe seule: le bye, aucune vague", lettres({9}), {bye(1, 9)}, 2, {9, {}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(generer_appariements(c.equipes, c.matchs, c.nb_terrains), c.attendu);
  }
}

// Six teams on one court always pair 1-2, 3-4, 5-6 in three waves, so only the referee choice
// varies. With no history: 3, then 1 (lowest id at 0), then 2 (1 and 3 already at 1). Past
// refereeing counts on any match, byes included. With 3 at 2 and 1 at 1: 4, then 2 over 1, then 1,
// because 1, 2 and 4 are tied at 1 and 3 is at 2.
TEST(Appariement, SequencesDArbitres) {
  struct Cas {
    std::string nom;
    Matchs matchs;
    std::vector<std::int64_t> arbitres;
  };
  const std::vector<Cas> cas = {
      {"aucun arbitrage passe", {}, {3, 1, 2}},
      // C refereed twice, A once (in matches that also make A-F and B-F met... kept apart
      // by using byes as carriers, which add no met pair).
      {"arbitrages passes compte",
       {avec_arbitre(bye(100, 1), 3), avec_arbitre(bye(101, 2), 3), avec_arbitre(bye(102, 4), 1)},
       {4, 2, 1}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto r = generer_appariements(lettres({1, 2, 3, 4, 5, 6}), c.matchs, 1);
    EXPECT_EQ(paires(r),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_EQ(arbitres(r), c.arbitres);
    ASSERT_EQ(r.tours.size(), 3u);
    // Wave numbers start at 1 and follow the order of the tours vector.
    for (std::uint32_t w = 0; w < 3; ++w) EXPECT_EQ(r.tours[w].numero, w + 1);
  }
}

// Four teams on 0 points, one court. A meeting counts in either side order and for pending
// matches, but not for byes. A top team that has met everyone takes the next one anyway (1-2). A
// rematch left for last (C-D) is accepted rather than reopening earlier pairs.
TEST(Appariement, EviterLesRevanches) {
  using P = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Cas {
    std::string nom;
    Matchs matchs;
    P paires;
  };
  const std::vector<Cas> cas = {
      {"A et B se sont rencontres", {termine(1, 1, 2, 25, 20)}, {{1, 3}, {2, 4}}},
      {"seuls C et D: pas de retour en arriere", {termine(1, 3, 4, 25, 20)}, {{1, 2}, {3, 4}}},
      {"A a rencontre tout le monde",
       {termine(1, 1, 2, 25, 20), termine(2, 3, 1, 25, 20), termine(3, 1, 4, 25, 20)},
       {{1, 2}, {3, 4}}},
      {"un match en attente compte comme rencontre", {en_attente(1, 2, 1)}, {{1, 3}, {2, 4}}},
      {"un bye ne cree pas de rencontre", {bye(1, 2)}, {{1, 2}, {3, 4}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(paires(generer_appariements(lettres({1, 2, 3, 4}), c.matchs, 1)), c.paires);
  }
}

// The bye goes to the lowest-ranked team with no past bye, searching upward, so C when D and E had
// one; if all had one, the last team gets it. The bye team never appears in a pair, and the other
// four form exactly two pairs.
TEST(Appariement, AttributionDuBye) {
  struct Cas {
    std::string nom;
    Matchs matchs;
    std::int64_t bye;
  };
  const std::vector<Cas> cas = {
      {"le dernier classe", {}, 5},
      {"D et E ont deja eu un bye", {bye(1, 4), bye(2, 5)}, 3},
      {"tous ont eu un bye: le dernier",
       {bye(1, 1), bye(2, 2), bye(3, 3), bye(4, 4), bye(5, 5)},
       5},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto r = generer_appariements(lettres({1, 2, 3, 4, 5}), c.matchs, 1);
    EXPECT_EQ(r.bye, c.bye);
    for (const auto& [a, b] : paires(r)) {
      EXPECT_NE(a, c.bye);
      EXPECT_NE(b, c.bye);
    }
    EXPECT_EQ(paires(r).size(), 2u);
  }
}

// Any court count below 2, so 0 and -2, gives one court per wave. A count above the number of
// pairs gives a single wave. A last partial wave restarts court numbers at 1: seven teams make
// three pairs, which on two courts give {1, 2} then {1}.
TEST(Appariement, NombreDeTerrains) {
  struct Cas {
    std::int32_t nb_terrains;
    std::size_t nb_equipes;
    std::vector<std::vector<std::int32_t>> terrains;  // per wave
  };
  const std::vector<Cas> cas = {
      {0, 6, {{1}, {1}, {1}}}, {-2, 6, {{1}, {1}, {1}}}, {1, 6, {{1}, {1}, {1}}},
      {10, 6, {{1, 2, 3}}},    {2, 7, {{1, 2}, {1}}},    {3, 6, {{1, 2, 3}}},
      {2, 5, {{1, 2}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE("terrains " + std::to_string(c.nb_terrains) + ", equipes " +
                 std::to_string(c.nb_equipes));
    std::vector<std::int64_t> ids;
    // Ids run 1..nb_equipes, so id order and ranking order coincide.
    for (std::size_t i = 1; i <= c.nb_equipes; ++i) ids.push_back(static_cast<std::int64_t>(i));
    auto r = generer_appariements(lettres(ids), {}, c.nb_terrains);
    std::vector<std::vector<std::int32_t>> terrains;
    for (std::size_t w = 0; w < r.tours.size(); ++w) {
      EXPECT_EQ(r.tours[w].numero, w + 1);
      terrains.emplace_back();
      for (const auto& m : r.tours[w].matchs) terrains.back().push_back(m.terrain);
    }
    EXPECT_EQ(terrains, c.terrains);
  }
}

// The key is (past refereeing + refereeing given in this result, id); ascending keys favour the
// least-used team, then the lower id. Team 1 has 2 + 1 = 3 and team 3 has 0 + 4 = 4. A team absent
// from both maps, even with a negative id, has 0.
TEST(Appariement, CleArbitre) {
  CompteurArbitrages passes{{1, 2}, {2, 0}};
  CompteurArbitrages donnes{{1, 1}, {3, 4}};
  EXPECT_EQ(cle_arbitre(passes, donnes, equipe(1, "A", 0)),
            (std::pair<std::uint64_t, std::int64_t>{3, 1}));
  EXPECT_EQ(cle_arbitre(passes, donnes, equipe(3, "C", 0)),
            (std::pair<std::uint64_t, std::int64_t>{4, 3}));
  EXPECT_EQ(cle_arbitre(passes, donnes, equipe(8, "H", 0)),
            (std::pair<std::uint64_t, std::int64_t>{0, 8}));
  EXPECT_EQ(cle_arbitre(passes, donnes, equipe(-5, "N", 0)),
            (std::pair<std::uint64_t, std::int64_t>{0, -5}));
}

// The naive reading of the rules, written as plainly as possible, to cross-check the fast
// implementation on random histories.
ResultatAppariement naif(const Equipes& equipes, const Matchs& matchs, std::int32_t nb_terrains) {
  // Any match with a second team counts as a meeting, whatever its status and side order; byes
  // have no second team and never count.
  auto rencontre = [&](std::int64_t a, std::int64_t b) {
    for (const auto& m : matchs) {
      if (m.id_equipe_2 && ((m.id_equipe_1 == a && *m.id_equipe_2 == b) ||
                            (m.id_equipe_1 == b && *m.id_equipe_2 == a)))
        return true;
    }
    return false;
  };
  std::vector<models::equipe::Equipe> rang(equipes);
  // Points, then stored Buchholz, both descending; the sort is stable, so full ties keep the input
  // order rather than id or name order.
  std::stable_sort(rang.begin(), rang.end(), [](const auto& x, const auto& y) {
    if (x.points != y.points) return x.points > y.points;
    return x.buchholz > y.buchholz;
  });
  ResultatAppariement r;
  if (rang.size() % 2 == 1) {
    // Searches from the last-ranked team upward for one with no past Bye; if all had one, choix
    // stays at the last index.
    std::ptrdiff_t choix = static_cast<std::ptrdiff_t>(rang.size()) - 1;
    for (std::ptrdiff_t i = choix; i >= 0; --i) {
      bool eu = false;
      for (const auto& m : matchs)
        if (m.statut == models::match_::StatutMatch::Bye && m.id_equipe_1 == rang[i].id) eu = true;
      if (!eu) {
        choix = i;
        break;
      }
    }
    r.bye = rang[choix].id;
    rang.erase(rang.begin() + choix);
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> p;
  while (rang.size() >= 2) {
    std::size_t u = 1;
    while (u < rang.size() && rencontre(rang[0].id, rang[u].id)) ++u;
    if (u == rang.size()) u = 1;
    p.emplace_back(rang[0].id, rang[u].id);
    // The higher index u is erased first, so erasing index 0 afterwards is not shifted.
    rang.erase(rang.begin() + u);
    rang.erase(rang.begin());
  }
  std::size_t k = nb_terrains >= 2 ? nb_terrains : 1;
  // Refereeing given in earlier waves of this result, added to the past counts for later waves.
  CompteurArbitrages donnes;
  for (std::size_t d = 0; d < p.size(); d += k) {
    TourPlanifie t;
    t.numero = static_cast<std::uint32_t>(r.tours.size() + 1);
    for (std::size_t i = d; i < std::min(p.size(), d + k); ++i)
      t.matchs.push_back(
          {std::nullopt, p[i].first, p[i].second, static_cast<std::int32_t>(i - d + 1)});
    // Candidates are all teams not on a court in this wave, the bye team included, keyed by (past
    // + given, id). The lowest keys referee courts 1, 2, ..., and courts beyond the candidate
    // count get no referee.
    std::vector<std::pair<std::uint64_t, std::int64_t>> cand;
    for (const auto& e : equipes) {
      bool joue = false;
      for (const auto& m : t.matchs) joue = joue || m.equipe_1 == e.id || m.equipe_2 == e.id;
      if (joue) continue;
      std::uint64_t passe = 0;
      for (const auto& m : matchs) passe += m.arbitre_equipe_id == e.id ? 1 : 0;
      cand.emplace_back(passe + donnes[e.id], e.id);
    }
    std::sort(cand.begin(), cand.end());
    for (std::size_t c = 0; c < t.matchs.size() && c < cand.size(); ++c) {
      t.matchs[c].arbitre = cand[c].second;
      ++donnes[cand[c].second];
    }
    r.tours.push_back(t);
  }
  return r;
}

TEST(Appariement, ConformeALaLectureNaiveSurDesHistoriquesAleatoires) {
  // Fixed seed, so a failure reproduces under the same essai number.
  std::mt19937_64 gen(20240601);
  for (int essai = 0; essai < 300; ++essai) {
    const std::size_t n = 1 + gen() % 15;
    Equipes e;
    for (std::size_t i = 0; i < n; ++i) {
      // Ids out of name order, some negative, points in a small range for many ties.
      auto id = static_cast<std::int64_t>((i * 7919) % 101) - 20;
      e.push_back(equipe(id, "E" + std::to_string(i), static_cast<std::int32_t>(gen() % 4)));
      if (gen() % 5 == 0) e.back().buchholz = static_cast<double>(gen() % 3);
    }
    Matchs m;
    const std::size_t nb_matchs = gen() % 25;
    for (std::size_t j = 0; j < nb_matchs; ++j) {
      // a and b may be the same team, and a bye or referee may name any team, so histories include
      // self-matches, repeated byes and teams refereeing their own matches.
      auto a = e[gen() % n].id;
      auto b = e[gen() % n].id;
      auto id = static_cast<std::int64_t>(j + 1);
      auto match = gen() % 4 == 0 ? bye(id, a)
                                  : (gen() % 2 ? termine(id, a, b, 25, 20) : en_attente(id, a, b));
      if (gen() % 2) match.arbitre_equipe_id = e[gen() % n].id;
      m.push_back(match);
    }
    // Court counts from -1 to 3 cover the below-2 fallback as well as waves of 2 and 3.
    const auto terrains = static_cast<std::int32_t>(gen() % 5) - 1;
    SCOPED_TRACE("essai " + std::to_string(essai));
    ASSERT_EQ(generer_appariements(e, m, terrains), naif(e, m, terrains));
  }
}

}  // namespace
