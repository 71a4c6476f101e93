/*
 * Checks calculer_classement, which turns teams and matches into ranked rows. Stored points and
 * totals are copied, while Buchholz, truncated Buchholz and score difference are summed from
 * finished matches. Rows are ordered by points, difference, Buchholz, truncated Buchholz and name,
 * and rows equal on the four numeric keys share a rank. Tables fix ordering and ranks without
 * matches and the tie-break values seen from team 1. Focused tests cover each tie-break, 64-bit
 * sums and current opponent points, and naif must match row for row on 300 seeded random
 * tournaments.
 */
#include "services/classement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fabriques.hpp"

namespace {

using namespace services_test;
using services::classement::calculer_classement;
using services::classement::LigneClassement;

TEST(Classement, SansEquipeLaListeEstVideQuelsQueSoientLesMatchs) {
  // No teams gives no rows, even when matches name teams.
  EXPECT_TRUE(calculer_classement({}, {termine(1, 1, 2, 25, 20)}).empty());
}

// A team with the totals stored for it, Buchholz columns included.
models::equipe::Equipe avec_totaux(models::equipe::Equipe e, std::int32_t victoires,
                                   std::int32_t defaites, std::int32_t byes, double buchholz,
                                   double tronque) {
  // Only stored totals change; points stay as given to equipe(), and the stored Buchholz columns
  // are filled so the cases can show they are ignored.
  e.nb_victoires = victoires;
  e.nb_defaites = defaites;
  e.nb_byes = byes;
  e.buchholz = buchholz;
  e.buchholz_tronque = tronque;
  return e;
}

TEST(Classement, SansMatchOrdreEtRangsParCas) {
  struct Ligne {
    std::int64_t id;
    std::string nom;
    std::int32_t points;
    std::int32_t rang;
    std::int32_t nb_victoires = 0;
    std::int32_t nb_defaites = 0;
    std::int32_t nb_byes = 0;
  };
  struct Cas {
    std::string nom;
    std::vector<models::equipe::Equipe> equipes;
    std::vector<Ligne> lignes;
  };
  // Tied rows take the position of the first of them: two rows on 1 push the next to 3, and three
  // on 4 push the next to 7. Names compare by bytes: "Ou" precedes "Ours" as a prefix, uppercase
  // precedes lowercase, and the UTF-8 lead byte of "É" comes after every ASCII letter.
  const std::vector<Cas> cas = {
      {"une equipe seule est premiere", {equipe(7, "Seule", 3)}, {{7, "Seule", 3, 1}}},
      {"les totaux stockes sont copies, le buchholz stocke jamais lu",
       {avec_totaux(equipe(1, "A", 9), 3, 1, 2, 99.0, 42.0)},
       {{1, "A", 9, 1, 3, 1, 2}}},
      // A and B level on every key: ordered by name, rank 1 both; C third.
      {"rangs partages 1, 1, 3",
       {equipe(3, "C", 3), equipe(2, "B", 6), equipe(1, "A", 6)},
       {{1, "A", 6, 1}, {2, "B", 6, 1}, {3, "C", 3, 3}}},
      {"avant les premiers scores, ordre par points puis nom",
       {equipe(1, "B", 1), equipe(2, "A", 1), equipe(3, "C", 0)},
       {{2, "A", 1, 1}, {1, "B", 1, 1}, {3, "C", 0, 3}}},
      // Nobody has played: everybody shares rank 1.
      {"noms en ordre d'octets",
       {equipe(1, "Étoile", 0), equipe(2, "zèbres", 0), equipe(3, "Zorro", 0), equipe(4, "Ours", 0),
        equipe(5, "Ou", 0), equipe(6, "aigles", 0)},
       {{5, "Ou", 0, 1},
        {4, "Ours", 0, 1},
        {3, "Zorro", 0, 1},
        {6, "aigles", 0, 1},
        {2, "zèbres", 0, 1},
        {1, "Étoile", 0, 1}}},
      {"rangs 1, 1, 3, 4, 4, 4, 7",
       {equipe(1, "A", 9), equipe(2, "B", 9), equipe(3, "C", 7), equipe(4, "D", 5),
        equipe(5, "E", 5), equipe(6, "F", 5), equipe(7, "G", 1)},
       {{1, "A", 9, 1},
        {2, "B", 9, 1},
        {3, "C", 7, 3},
        {4, "D", 5, 4},
        {5, "E", 5, 4},
        {6, "F", 5, 4},
        {7, "G", 1, 7}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // No matches are passed, so every tie-break value is zero and only points and name order the
    // rows.
    const auto lignes = calculer_classement(c.equipes, {});
    ASSERT_EQ(lignes.size(), c.lignes.size());
    for (std::size_t i = 0; i < lignes.size(); ++i) {
      SCOPED_TRACE("ligne " + std::to_string(i));
      const Ligne& attendu = c.lignes[i];
      EXPECT_EQ(lignes[i].id, attendu.id);
      EXPECT_EQ(lignes[i].nom, attendu.nom);
      EXPECT_EQ(lignes[i].points, attendu.points);
      EXPECT_EQ(lignes[i].rang, attendu.rang);
      EXPECT_EQ(lignes[i].nb_victoires, attendu.nb_victoires);
      EXPECT_EQ(lignes[i].nb_defaites, attendu.nb_defaites);
      EXPECT_EQ(lignes[i].nb_byes, attendu.nb_byes);
      // No match: nothing to add up, whatever the stored columns hold.
      EXPECT_EQ(lignes[i].buchholz, 0.0);
      EXPECT_EQ(lignes[i].buchholz_tronque, 0.0);
      EXPECT_EQ(lignes[i].diff_points, 0);
    }
  }
}

TEST(Classement, ValeursDeDepartageParCas) {
  struct Cas {
    std::string nom;
    std::vector<models::equipe::Equipe> equipes;
    std::vector<models::match_::Match> matchs;
    double buchholz;
    double tronque;
    std::int32_t diff;
  };
  // Team 1 (0 points) against team 2 (5 points); team 99 is missing from the list.
  const std::vector<models::equipe::Equipe> deux = {equipe(1, "Un", 0), equipe(2, "Deux", 5)};
  // From team 1's side, two meetings with team 2 give 5 + 5 = 10, truncated to 10 - 5 = 5, with
  // difference (25 - 20) + (23 - 25) = 3. A single opponent leaves nothing to drop from the
  // truncated value. An opponent absent from the list adds no Buchholz, but its score difference
  // still counts. A missing score keeps the opponent's points but drops the difference.
  const std::vector<Cas> cas = {
      {"aucun match termine", deux, {}, 0.0, 0.0, 0},
      {"un seul adversaire: tronque = buchholz", deux, {termine(1, 1, 2, 25, 20)}, 5.0, 5.0, 5},
      {"adversaire rencontre deux fois compte deux fois",
       deux,
       {termine(1, 1, 2, 25, 20), termine(2, 2, 1, 25, 23)},
       10.0,
       5.0,
       3},
      {"son propre bye ne compte pas", deux, {bye(1, 1)}, 0.0, 0.0, 0},
      {"match en attente meme avec scores ne compte pas",
       deux,
       {en_attente_avec_scores(1, 1, 2, 25, 3)},
       0.0,
       0.0,
       0},
      {"adversaire absent: pas de buchholz mais la difference compte",
       deux,
       {termine(1, 1, 99, 25, 10)},
       0.0,
       0.0,
       15},
      {"score manquant: l'adversaire compte, pas la difference",
       deux,
       {termine_sans_score_2(1, 2, 1, 25)},
       5.0,
       5.0,
       0},
      // Opponents with 6, 3 and 3 stored points.
      {"buchholz 12 et tronque 9",
       {equipe(1, "T", 0), equipe(2, "U", 6), equipe(3, "V", 3), equipe(4, "W", 3)},
       {termine(1, 1, 2, 20, 25), termine(2, 3, 1, 20, 25), termine(3, 1, 4, 25, 24)},
       12.0,
       9.0,
       -5 + 5 + 1},
      // Opponents with 3, 3 and 7: one 3 only is dropped.
      {"une seule instance du plus faible est retiree",
       {equipe(1, "T", 0), equipe(2, "U", 3), equipe(3, "V", 3), equipe(4, "W", 7)},
       {termine(1, 1, 2, 1, 0), termine(2, 1, 3, 1, 0), termine(3, 1, 4, 1, 0)},
       13.0,
       10.0,
       3},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto lignes = calculer_classement(c.equipes, c.matchs);
    // Rows are found by id, since the ranking may place team 1 anywhere.
    const auto un = std::find_if(lignes.begin(), lignes.end(),
                                 [](const LigneClassement& l) { return l.id == 1; });
    ASSERT_NE(un, lignes.end());
    EXPECT_DOUBLE_EQ(un->buchholz, c.buchholz);
    EXPECT_DOUBLE_EQ(un->buchholz_tronque, c.tronque);
    EXPECT_EQ(un->diff_points, c.diff);
  }
}

TEST(Classement, DifferenceDepartageAvantLeNom) {
  // A and B both face 0-point opponents, so Buchholz cannot split them. B's difference of 10 beats
  // A's 2, so the ranks become 1 and 2 instead of a shared 1. C and D, each with Buchholz 3, are
  // split the same way into 3 and 4.
  std::vector<models::equipe::Equipe> equipes = {equipe(1, "A", 3), equipe(2, "B", 3),
                                                 equipe(3, "C", 0), equipe(4, "D", 0)};
  // B wins by 10, A by 2; both beat a team on 0 points.
  auto lignes = calculer_classement(equipes, {termine(1, 1, 3, 25, 23), termine(2, 2, 4, 25, 15)});
  ASSERT_EQ(lignes.size(), 4u);
  EXPECT_EQ(lignes[0].id, 2);
  EXPECT_EQ(lignes[0].rang, 1);
  EXPECT_EQ(lignes[1].id, 1);
  EXPECT_EQ(lignes[1].rang, 2);
  // C (-2) before D (-10), both with Buchholz 3.
  EXPECT_EQ(lignes[2].id, 3);
  EXPECT_EQ(lignes[3].id, 4);
  EXPECT_EQ(lignes[3].rang, 4);
}

TEST(Classement, BuchholzPuisTronqueDepartagent) {
  // Five teams on 0 points... then Buchholz decides between X and Y, the truncated one
  // between Y and Z, all with a difference of 0.
  std::vector<models::equipe::Equipe> equipes = {
      equipe(1, "X", 0),  equipe(2, "Y", 0),  equipe(3, "Z", 0), equipe(10, "P", 4),
      equipe(11, "Q", 2), equipe(12, "R", 1), equipe(13, "S", 3)};
  std::vector<models::match_::Match> matchs = {
      termine(1, 1, 10, 10, 10),  // X: 4 + 3 = 7, tronque 4
      termine(2, 1, 13, 10, 10),  //
      termine(3, 2, 11, 10, 10),  // Y: 2 + 3 = 5, tronque 3
      termine(4, 2, 13, 10, 10),  //
      termine(5, 3, 10, 10, 10),  // Z: 4 + 1 = 5, tronque 4
      termine(6, 3, 12, 10, 10),
  };
  auto lignes = calculer_classement(equipes, matchs);
  std::vector<std::int64_t> ordre;
  for (const auto& l : lignes) {
    if (l.points == 0) ordre.push_back(l.id);
  }
  // Only X, Y and Z are on 0 points, so this order reflects the tie-breaks alone; teams P to S
  // just supply opponent points.
  EXPECT_EQ(ordre, (std::vector<std::int64_t>{1, 3, 2}));
}

TEST(Classement, SommesSansDepassement) {
  // Differences near the 32-bit limits add up in 64 bits, and the row carries the exact sum.
  constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
  std::vector<models::equipe::Equipe> equipes = {equipe(1, "A", 0), equipe(2, "B", 0),
                                                 equipe(3, "C", 0)};
  std::vector<models::match_::Match> matchs = {termine(1, 1, 3, max, 0), termine(2, 1, 3, max, 0),
                                               termine(3, 2, 3, max, 1)};
  auto lignes = calculer_classement(equipes, matchs);
  EXPECT_EQ(lignes[0].id, 1);
  EXPECT_EQ(lignes[0].diff_points, 2 * max);
  EXPECT_EQ(lignes[1].id, 2);
  EXPECT_EQ(lignes[1].diff_points, max - 1);
  EXPECT_EQ(lignes[1].rang, 2);
  EXPECT_EQ(lignes[2].diff_points, -(3 * max - 1));
  EXPECT_EQ(models::LigneClassement::to_value(lignes)[2]["diff_points"].dump(), "-6442450940");
}

TEST(Classement, BuchholzUtiliseLesPointsActuelsDesAdversaires) {
  // B's points include its bye: Buchholz reads stored totals, not the totals at match time.
  std::vector<models::equipe::Equipe> equipes = {equipe(1, "A", 0), equipe(2, "B", 6)};
  // B has 6 stored points though it beat A only once, and A's Buchholz reads those 6. lignes[1] is
  // A because B ranks first on points.
  auto lignes = calculer_classement(equipes, {termine(1, 2, 1, 25, 20), bye(2, 2)});
  EXPECT_EQ(lignes[1].id, 1);
  EXPECT_DOUBLE_EQ(lignes[1].buchholz, 6.0);
  EXPECT_DOUBLE_EQ(lignes[0].buchholz, 0.0);
}

// The per-team walk of the rules, written plainly, to cross-check the indexed computation.
std::vector<LigneClassement> naif(const std::vector<models::equipe::Equipe>& equipes,
                                  const std::vector<models::match_::Match>& matchs) {
  std::vector<LigneClassement> lignes;
  std::vector<std::int64_t> diffs;
  for (const auto& t : equipes) {
    std::vector<double> contributions;
    std::int64_t diff = 0;
    for (const auto& m : matchs) {
      // Only finished matches count. A bye has no second team and gives no opponent. A team on
      // both sides of its own match takes itself as opponent.
      if (m.statut != models::match_::StatutMatch::Termine) continue;
      std::optional<std::int64_t> adv;
      if (m.id_equipe_1 == t.id && m.id_equipe_2) {
        adv = *m.id_equipe_2;
      } else if (m.id_equipe_2 && *m.id_equipe_2 == t.id) {
        adv = m.id_equipe_1;
      }
      if (!adv) continue;
      // An opponent missing from equipes adds no Buchholz contribution, but the score difference
      // below still applies.
      for (const auto& e : equipes) {
        if (e.id == *adv) {
          contributions.push_back(e.points);
          break;
        }
      }
      // The difference needs both scores, and it widens to 64 bits before subtracting, so 32-bit
      // extremes cannot overflow.
      if (!m.score_equipe_1 || !m.score_equipe_2) continue;
      if (m.id_equipe_1 == t.id) {
        diff += std::int64_t{*m.score_equipe_1} - *m.score_equipe_2;
      } else {
        diff += std::int64_t{*m.score_equipe_2} - *m.score_equipe_1;
      }
    }
    LigneClassement l;
    l.id = t.id;
    l.nom = t.nom;
    l.points = t.points;
    l.nb_victoires = t.nb_victoires;
    l.nb_defaites = t.nb_defaites;
    l.nb_byes = t.nb_byes;
    for (double c : contributions) l.buchholz += c;
    l.buchholz_tronque = l.buchholz;
    // Drops one copy of the smallest contribution, and only when there are two or more.
    if (contributions.size() >= 2)
      l.buchholz_tronque -= *std::min_element(contributions.begin(), contributions.end());
    l.diff_points = diff;
    lignes.push_back(l);
  }
  // Stable sort: name is the last key, compared by bytes with std::string, and rows with equal
  // names keep input order.
  std::stable_sort(lignes.begin(), lignes.end(), [](const auto& x, const auto& y) {
    if (x.points != y.points) return x.points > y.points;
    if (x.diff_points != y.diff_points) return x.diff_points > y.diff_points;
    if (x.buchholz != y.buchholz) return x.buchholz > y.buchholz;
    if (x.buchholz_tronque != y.buchholz_tronque) return x.buchholz_tronque > y.buchholz_tronque;
    return x.nom < y.nom;
  });
  for (std::size_t p = 0; p < lignes.size(); ++p) {
    auto& l = lignes[p];
    // The rank ignores the name. A row equal to the previous one on all four numeric keys takes
    // that row's rank, otherwise its 1-based position. Doubles compare exactly, which holds
    // because they are sums of integers.
    const bool egal = p > 0 && l.points == lignes[p - 1].points &&
                      l.diff_points == lignes[p - 1].diff_points &&
                      l.buchholz == lignes[p - 1].buchholz &&
                      l.buchholz_tronque == lignes[p - 1].buchholz_tronque;
    l.rang = egal ? lignes[p - 1].rang : static_cast<std::int32_t>(p + 1);
  }
  return lignes;
}

TEST(Classement, ConformeALaLectureNaiveSurDesTournoisAleatoires) {
  std::mt19937_64 gen(77);
  for (int essai = 0; essai < 300; ++essai) {
    // n may be 0; ids i * 3 % 13 stay distinct for i < 12, and names drawn from four letters
    // produce many name ties.
    const std::size_t n = gen() % 12;
    std::vector<models::equipe::Equipe> equipes;
    for (std::size_t i = 0; i < n; ++i) {
      equipes.push_back(equipe(static_cast<std::int64_t>(i * 3 % 13),
                               std::string(1, static_cast<char>('a' + gen() % 4)),
                               static_cast<std::int32_t>(gen() % 5)));
    }
    std::vector<models::match_::Match> matchs;
    const std::size_t nb = gen() % 30;
    for (std::size_t j = 0; j < nb; ++j) {
      // Ids up to 13 include some that no team has (13 always), and a may equal b.
      auto a = static_cast<std::int64_t>(gen() % 14);
      auto b = static_cast<std::int64_t>(gen() % 14);
      auto id = static_cast<std::int64_t>(j);
      switch (gen() % 5) {
        case 0:
          matchs.push_back(bye(id, a));
          break;
        case 1:
          matchs.push_back(en_attente_avec_scores(id, a, b, 3, 1));
          break;
        case 2:
          matchs.push_back(termine_sans_score_2(id, a, b, 7));
          break;
        default:
          matchs.push_back(termine(id, a, b, static_cast<std::int32_t>(gen() % 26),
                                   static_cast<std::int32_t>(gen() % 26)));
      }
    }
    SCOPED_TRACE("essai " + std::to_string(essai));
    // Equality covers every field of every row in order, doubles included.
    ASSERT_EQ(calculer_classement(equipes, matchs), naif(equipes, matchs));
  }
}

}  // namespace
