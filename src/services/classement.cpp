#include "services/classement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "db/repository/equipe.hpp"
#include "db/repository/match_.hpp"

namespace services::classement {

namespace {

using models::equipe::Equipe;
using models::match_::Match;
using models::match_::StatutMatch;

// Two Buchholz values closer than the machine epsilon share a rank.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// What the finished matches give one team. Sums are 64-bit so that no tournament size can
// overflow them.
struct Cumul {
  double buchholz = 0.0;
  double plus_faible = 0.0;  // smallest contribution seen so far
  std::int64_t nb_adversaires = 0;
  std::int64_t diff = 0;
};

// Keys 3 and 4: a NaN on either side compares equal, so the next key decides.
bool plus_grand(double a, double b) {
  return a > b;
}

}  // namespace

std::vector<LigneClassement> calculer_classement(const std::vector<Equipe>& equipes,
                                                 const std::vector<Match>& matchs) {
  std::vector<LigneClassement> lignes;
  if (equipes.empty()) return lignes;

  // Team id -> (stored points, slot of its running tie-breaks). The map only answers
  // lookups: nothing depends on its iteration order.
  struct Entree {
    std::int32_t points;
    std::size_t cumul;
  };
  std::unordered_map<std::int64_t, Entree> index;
  index.reserve(equipes.size() * 2);
  std::vector<Cumul> cumuls;
  cumuls.reserve(equipes.size());
  for (const Equipe& e : equipes) {
    auto [it, nouveau] = index.try_emplace(e.id, Entree{e.points, cumuls.size()});
    if (nouveau) {
      cumuls.emplace_back();
    } else {
      it->second.points = e.points;  // a repeated id: the last row's points count
    }
  }

  auto contribuer = [&](Cumul& c, double points_adversaire) {
    if (c.nb_adversaires == 0 || points_adversaire < c.plus_faible) {
      c.plus_faible = points_adversaire;
    }
    c.buchholz += points_adversaire;
    ++c.nb_adversaires;
  };

  // One pass over the matches, in list order, so each team's contributions are added in
  // match order exactly as a per-team walk would add them.
  for (const Match& m : matchs) {
    if (m.statut != StatutMatch::Termine || !m.id_equipe_2) continue;
    const std::int64_t a = m.id_equipe_1;
    const std::int64_t b = *m.id_equipe_2;
    const bool scores = m.score_equipe_1.has_value() && m.score_equipe_2.has_value();
    const std::int64_t ecart =
        scores ? std::int64_t{*m.score_equipe_1} - std::int64_t{*m.score_equipe_2} : 0;
    auto ia = index.find(a);
    auto ib = index.find(b);
    if (ia != index.end()) {
      Cumul& c = cumuls[ia->second.cumul];
      if (ib != index.end()) contribuer(c, static_cast<double>(ib->second.points));
      c.diff += ecart;
    }
    // A team paired with itself is seen once, as team 1.
    if (a != b && ib != index.end()) {
      Cumul& c = cumuls[ib->second.cumul];
      if (ia != index.end()) contribuer(c, static_cast<double>(ia->second.points));
      c.diff -= ecart;
    }
  }

  lignes.reserve(equipes.size());
  for (const Equipe& e : equipes) {
    const Cumul& c = cumuls[index.at(e.id).cumul];
    LigneClassement l;
    l.id = e.id;
    l.nom = e.nom;
    l.points = e.points;
    l.nb_victoires = e.nb_victoires;
    l.nb_defaites = e.nb_defaites;
    l.nb_byes = e.nb_byes;
    l.buchholz = c.buchholz;
    l.buchholz_tronque = c.nb_adversaires >= 2 ? c.buchholz - c.plus_faible : c.buchholz;
    l.diff_points = c.diff;
    l.rang = 0;
    lignes.push_back(std::move(l));
  }

  // Sort positions, then lay the rows out in that order.
  std::vector<std::size_t> ordre(lignes.size());
  for (std::size_t i = 0; i < ordre.size(); ++i) ordre[i] = i;
  auto avant = [&](std::size_t i, std::size_t j) {
    const LigneClassement& x = lignes[i];
    const LigneClassement& y = lignes[j];
    if (x.points != y.points) return x.points > y.points;
    if (x.diff_points != y.diff_points) return x.diff_points > y.diff_points;
    if (plus_grand(x.buchholz, y.buchholz)) return true;
    if (plus_grand(y.buchholz, x.buchholz)) return false;
    if (plus_grand(x.buchholz_tronque, y.buchholz_tronque)) return true;
    if (plus_grand(y.buchholz_tronque, x.buchholz_tronque)) return false;
    return x.nom < y.nom;  // std::string compares bytes as unsigned: "É" after "Z" and "z"
  };
  std::stable_sort(ordre.begin(), ordre.end(), avant);

  std::vector<LigneClassement> tries;
  tries.reserve(lignes.size());
  for (std::size_t p = 0; p < ordre.size(); ++p) {
    tries.push_back(std::move(lignes[ordre[p]]));
    LigneClassement& l = tries.back();
    if (p == 0) {
      l.rang = 1;
      continue;
    }
    const LigneClassement& prec = tries[p - 1];
    const bool ex_aequo = l.points == prec.points && l.diff_points == prec.diff_points &&
                          std::fabs(l.buchholz - prec.buchholz) < kEpsilon &&
                          std::fabs(l.buchholz_tronque - prec.buchholz_tronque) < kEpsilon;
    l.rang = ex_aequo ? prec.rang : static_cast<std::int32_t>(p + 1);
  }
  return tries;
}

std::vector<LigneClassement> calculer_par_tournoi(sql::Connection& conn, std::int64_t id_tournoi) {
  auto equipes = db::repository::equipe::lister_par_tournoi(conn, id_tournoi);
  // Only the finished matches count: reading them alone spares decoding a whole tournament's
  // history inside every score entry's transaction.
  auto matchs = db::repository::match_::lister_resultats_par_tournoi(conn, id_tournoi);
  return calculer_classement(equipes, matchs);
}

}  // namespace services::classement
