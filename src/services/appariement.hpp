#pragma once

// Swiss pairing: turns the teams of a tournament and every match played so far into the
// plan of the next round (bye, pairs, waves over the courts, referee teams). Pure and
// deterministic: no container's iteration order or hash seed reaches the result.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/equipe.hpp"
#include "models/match_.hpp"

namespace services::appariement {

struct MatchPlanifie {
  std::optional<std::int64_t> arbitre;  // absent when no team is left to referee
  std::int64_t equipe_1 = 0;            // the higher-ranked team, whose turn it was
  std::int64_t equipe_2 = 0;
  std::int32_t terrain = 0;  // position in its wave, from 1

  bool operator==(const MatchPlanifie&) const = default;
};

struct TourPlanifie {
  std::vector<MatchPlanifie> matchs;  // never empty, court 1 first
  std::uint32_t numero = 0;           // 1, 2, 3... without gap

  bool operator==(const TourPlanifie&) const = default;
};

struct ResultatAppariement {
  std::optional<std::int64_t> bye;  // present exactly when the number of teams is odd
  std::vector<TourPlanifie> tours;  // playing order; empty when no pair is formed

  bool operator==(const ResultatAppariement&) const = default;
};

// The pairing's only failure (an empty team list). what() is the failure text, which the
// round generation reports as "Erreur d'appariement : {}".
class ErreurAppariement : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Referee duties per team id; a team absent from the table counts 0.
using CompteurArbitrages = std::unordered_map<std::int64_t, std::uint64_t>;

// Sort key of a referee candidate: (past duties + duties given in this pairing, team id).
std::pair<std::uint64_t, std::int64_t> cle_arbitre(const CompteurArbitrages& passes,
                                                   const CompteurArbitrages& donnes,
                                                   const models::equipe::Equipe& equipe);

// Plans the next round. `equipes` in name order (it settles every tie of the ranking),
// `matchs` all Swiss matches of the tournament in any order and status. Throws
// ErreurAppariement("Impossible d'apparier : aucune équipe") for an empty team list.
ResultatAppariement generer_appariements(const std::vector<models::equipe::Equipe>& equipes,
                                         const std::vector<models::match_::Match>& matchs,
                                         std::int32_t nb_terrains);

}  // namespace services::appariement
