// Standings and pairing of tournaments of 16 to 4096 teams after ceil(log2 n) + 1 rounds,
// on one court and on n/2 courts. Doubling the teams at a fixed number of rounds should
// roughly double the standings time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "models/equipe.hpp"
#include "models/match_.hpp"
#include "services/appariement.hpp"
#include "services/classement.hpp"

namespace {

// Builds a played tournament history for each team count and court layout, then times standings
// and pairing over it. jouer runs the engine's own pairing once per round and adds seeded random
// scores. Points go straight into the equipes vector as matches are appended, so each round's
// pairing sees every earlier result. historique keeps each history in a static map keyed by team
// count and court flag, so both benchmarks share it and build it outside their timed loops.
// nb_terrains stays with the history, so pairing is timed on the court count it was played with.
struct Historique {
  std::vector<models::equipe::Equipe> equipes;
  std::vector<models::match_::Match> matchs;
  std::int32_t nb_terrains = 1;
};

// For example, n = 16 gives 4 + 1 = 5 rounds, and n = 1000 gives 10 + 1 = 11.
std::int32_t rondes_pour(std::int64_t n) {
  return static_cast<std::int32_t>(std::ceil(std::log2(static_cast<double>(n)))) + 1;
}

// Plays the rounds with the engine's own pairing and random scores (3 points a win, 1 a
// defeat, 3 a bye), as a real tournament would have stored them.
Historique jouer(std::int64_t n, std::int32_t nb_terrains) {
  Historique h;
  h.nb_terrains = nb_terrains;
  // The seed depends only on n and the court count, so each history is the same from run to run.
  std::mt19937_64 gen(static_cast<std::uint64_t>(n * 31 + nb_terrains));
  for (std::int64_t i = 0; i < n; ++i) {
    models::equipe::Equipe e;
    e.id = i + 1;
    e.id_tournoi = 1;
    e.nom = "Equipe " + std::to_string(100000 + i);
    h.equipes.push_back(e);
  }
  std::map<std::int64_t, std::size_t> index;
  for (std::size_t i = 0; i < h.equipes.size(); ++i) index[h.equipes[i].id] = i;
  std::int64_t id_match = 0;
  const std::int32_t rondes = rondes_pour(n);
  for (std::int32_t r = 1; r <= rondes; ++r) {
    auto plan = services::appariement::generer_appariements(h.equipes, h.matchs, nb_terrains);
    for (const auto& tour : plan.tours) {
      for (const auto& mp : tour.matchs) {
        models::match_::Match m;
        m.id = ++id_match;
        m.id_ronde = r;
        m.id_equipe_1 = mp.equipe_1;
        m.id_equipe_2 = mp.equipe_2;
        m.arbitre_equipe_id = mp.arbitre;
        m.terrain_numero = mp.terrain;
        m.statut = models::match_::StatutMatch::Termine;
        std::int32_t s1 = static_cast<std::int32_t>(gen() % 26);
        std::int32_t s2 = static_cast<std::int32_t>(gen() % 26);
        // A tie goes to team 1 by two points, so 12-12 becomes 14-12 and s1 can reach 27.
        if (s1 == s2) s1 += 2;
        m.score_equipe_1 = s1;
        m.score_equipe_2 = s2;
        // The index map turns a team id into its position in equipes, so points go to the right
        // team.
        auto& e1 = h.equipes[index[mp.equipe_1]];
        auto& e2 = h.equipes[index[mp.equipe_2]];
        (s1 > s2 ? e1 : e2).points += 3;
        (s1 > s2 ? e2 : e1).points += 1;
        h.matchs.push_back(m);
      }
    }
    // The bye is stored as a match with no second team and is worth 3 points.
    if (plan.bye) {
      models::match_::Match m;
      m.id = ++id_match;
      m.id_ronde = r;
      m.id_equipe_1 = *plan.bye;
      m.statut = models::match_::StatutMatch::Bye;
      h.equipes[index[*plan.bye]].points += 3;
      h.matchs.push_back(m);
    }
  }
  return h;
}

const Historique& historique(std::int64_t n, bool terrains_multiples) {
  static std::map<std::pair<std::int64_t, bool>, Historique> cache;
  auto it = cache.find({n, terrains_multiples});
  if (it == cache.end()) {
    // With several courts there are n/2 of them, so 4096 teams play on 2048 courts.
    const auto terrains = terrains_multiples ? static_cast<std::int32_t>(n / 2) : 1;
    it = cache.emplace(std::pair{n, terrains_multiples}, jouer(n, terrains)).first;
  }
  return it->second;
}

void BM_Classement(benchmark::State& state) {
  const auto& h = historique(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    auto lignes = services::classement::calculer_classement(h.equipes, h.matchs);
    benchmark::DoNotOptimize(lignes.data());
  }
  // The matchs counter reports how many stored matches the timed call read.
  state.counters["matchs"] = static_cast<double>(h.matchs.size());
}

void BM_Appariement(benchmark::State& state) {
  const auto& h = historique(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    auto plan = services::appariement::generer_appariements(h.equipes, h.matchs, h.nb_terrains);
    benchmark::DoNotOptimize(plan.tours.data());
  }
  state.counters["matchs"] = static_cast<double>(h.matchs.size());
}

// Second argument: 0 for one court, 1 for n/2 courts.
void tailles(benchmark::internal::Benchmark* b) {
  b->ArgNames({"equipes", "terrains_n_sur_2"});
  for (int multiples : {0, 1}) {
    // This registers ten argument pairs: the five sizes, each on one court and on n/2 courts.
    for (std::int64_t n : {16, 64, 256, 1024, 4096}) b->Args({n, multiples});
  }
}

}  // namespace

BENCHMARK(BM_Classement)->Apply(tailles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Appariement)->Apply(tailles)->Unit(benchmark::kMicrosecond);
