#include "services/appariement.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

namespace services::appariement {

namespace {

using models::equipe::Equipe;
using models::match_::Match;
using models::match_::StatutMatch;

struct HachagePaire {
  std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& p) const noexcept {
    const auto a = static_cast<std::uint64_t>(p.first);
    const auto b = static_cast<std::uint64_t>(p.second);
    return std::hash<std::uint64_t>{}(a * 0x9E3779B97F4A7C15ULL ^ (b + (a << 6) + (a >> 2)));
  }
};

using PairesRencontrees = std::unordered_set<std::pair<std::int64_t, std::int64_t>, HachagePaire>;

std::pair<std::int64_t, std::int64_t> paire(std::int64_t a, std::int64_t b) {
  return a < b ? std::pair{a, b} : std::pair{b, a};
}

// Ranking order: points descending, then stored Buchholz descending. A NaN Buchholz ranks
// below every number (and level with another NaN), which keeps the order strict and weak.
bool classe_avant(const Equipe* x, const Equipe* y) {
  if (x->points != y->points) return x->points > y->points;
  const bool nan_x = std::isnan(x->buchholz);
  const bool nan_y = std::isnan(y->buchholz);
  if (nan_x || nan_y) return !nan_x && nan_y;
  return x->buchholz > y->buchholz;
}

}  // namespace

std::pair<std::uint64_t, std::int64_t> cle_arbitre(const CompteurArbitrages& passes,
                                                   const CompteurArbitrages& donnes,
                                                   const Equipe& equipe) {
  std::uint64_t n = 0;
  if (auto it = passes.find(equipe.id); it != passes.end()) n += it->second;
  if (auto it = donnes.find(equipe.id); it != donnes.end()) n += it->second;
  return {n, equipe.id};
}

ResultatAppariement generer_appariements(const std::vector<Equipe>& equipes,
                                         const std::vector<Match>& matchs,
                                         std::int32_t nb_terrains) {
  if (equipes.empty()) throw ErreurAppariement("Impossible d'apparier : aucune équipe");

  // Who met whom (a pending match counts) and who already sat out.
  PairesRencontrees rencontrees;
  std::unordered_set<std::int64_t> deja_bye;
  for (const Match& m : matchs) {
    if (m.id_equipe_2) rencontrees.insert(paire(m.id_equipe_1, *m.id_equipe_2));
    if (m.statut == StatutMatch::Bye) deja_bye.insert(m.id_equipe_1);
  }

  std::vector<const Equipe*> classement;
  classement.reserve(equipes.size());
  for (const Equipe& e : equipes) classement.push_back(&e);
  std::stable_sort(classement.begin(), classement.end(), classe_avant);

  ResultatAppariement resultat;
  if (classement.size() % 2 == 1) {
    auto it = std::find_if(classement.rbegin(), classement.rend(),
                           [&](const Equipe* e) { return !deja_bye.contains(e->id); });
    auto pos = it == classement.rend() ? std::prev(classement.end()) : std::prev(it.base());
    resultat.bye = (*pos)->id;
    classement.erase(pos);
  }

  // Greedy pairing from the top, without backtracking. The teams left form a linked list
  // over ranking positions, so a team only walks past the teams it has already met.
  const std::size_t n = classement.size();
  const std::size_t fin = n;
  std::vector<std::size_t> suivant(n), precedent(n);
  for (std::size_t i = 0; i < n; ++i) {
    suivant[i] = i + 1;
    precedent[i] = i == 0 ? fin : i - 1;
  }
  std::size_t tete = n == 0 ? fin : 0;
  auto retirer = [&](std::size_t i) {
    if (precedent[i] == fin) {
      tete = suivant[i];
    } else {
      suivant[precedent[i]] = suivant[i];
    }
    if (suivant[i] != fin) precedent[suivant[i]] = precedent[i];
  };

  std::vector<std::pair<std::int64_t, std::int64_t>> paires;
  paires.reserve(n / 2);
  while (tete != fin && suivant[tete] != fin) {
    const std::size_t t = tete;
    const std::int64_t id_t = classement[t]->id;
    std::size_t u = suivant[t];
    while (u != fin && rencontrees.contains(paire(id_t, classement[u]->id))) u = suivant[u];
    if (u == fin) u = suivant[t];  // met everyone left: a rematch with the next one
    paires.emplace_back(id_t, classement[u]->id);
    retirer(t);
    retirer(u);
  }

  // Waves of k matches, courts numbered within the wave.
  const std::size_t k = nb_terrains >= 2 ? static_cast<std::size_t>(nb_terrains) : 1;
  for (std::size_t debut = 0; debut < paires.size(); debut += k) {
    TourPlanifie tour;
    tour.numero = static_cast<std::uint32_t>(resultat.tours.size() + 1);
    const std::size_t fin_vague = std::min(paires.size(), debut + k);
    tour.matchs.reserve(fin_vague - debut);
    for (std::size_t i = debut; i < fin_vague; ++i) {
      MatchPlanifie m;
      m.equipe_1 = paires[i].first;
      m.equipe_2 = paires[i].second;
      m.terrain = static_cast<std::int32_t>(i - debut + 1);
      tour.matchs.push_back(m);
    }
    resultat.tours.push_back(std::move(tour));
  }
  if (resultat.tours.empty()) return resultat;

  // Referees. Past duties are counted once; every team sits in one ordered set by its key,
  // so each wave takes the first candidates that do not play in it and only the chosen
  // teams move.
  CompteurArbitrages passes;
  for (const Match& m : matchs) {
    if (m.arbitre_equipe_id) ++passes[*m.arbitre_equipe_id];
  }
  CompteurArbitrages donnes;
  using Cle = std::pair<std::uint64_t, std::int64_t>;
  std::unordered_map<std::int64_t, const Equipe*> par_id;
  std::set<Cle> candidats;
  for (const Equipe& e : equipes) {
    if (par_id.try_emplace(e.id, &e).second) candidats.insert(cle_arbitre(passes, donnes, e));
  }

  std::unordered_set<std::int64_t> en_jeu;
  std::vector<std::int64_t> choisis;
  for (TourPlanifie& tour : resultat.tours) {
    en_jeu.clear();
    for (const MatchPlanifie& m : tour.matchs) {
      en_jeu.insert(m.equipe_1);
      en_jeu.insert(m.equipe_2);
    }
    choisis.clear();
    for (auto it = candidats.begin(); it != candidats.end() && choisis.size() < tour.matchs.size();
         ++it) {
      if (!en_jeu.contains(it->second)) choisis.push_back(it->second);
    }
    for (std::size_t c = 0; c < choisis.size(); ++c) tour.matchs[c].arbitre = choisis[c];
    for (std::int64_t id : choisis) {
      const Equipe& e = *par_id.at(id);
      candidats.erase(cle_arbitre(passes, donnes, e));
      ++donnes[id];
      candidats.insert(cle_arbitre(passes, donnes, e));
    }
  }
  return resultat;
}

}  // namespace services::appariement
