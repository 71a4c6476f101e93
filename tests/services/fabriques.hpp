/*
 * Builds in-memory Equipe and Match values for the engine tests without any database. match sets
 * the fields shared by every match, with round 1, and the other builders start from it and then
 * add a status, scores or a referee. Every team built here belongs to tournament 1.
 */
#pragma once

// Small builders of teams and matches for the pure engine tests.

#include <cstdint>
#include <string>

#include "models/equipe.hpp"
#include "models/match_.hpp"

namespace services_test {

inline models::equipe::Equipe equipe(std::int64_t id, std::string nom, std::int32_t points) {
  models::equipe::Equipe e;
  e.id = id;
  // The tournament is fixed at 1, so any list of these teams reads as one tournament.
  e.id_tournoi = 1;
  e.nom = std::move(nom);
  e.points = points;
  return e;
}

inline models::match_::Match match(std::int64_t id, std::int64_t e1, std::optional<std::int64_t> e2,
                                   models::match_::StatutMatch statut) {
  models::match_::Match m;
  m.id = id;
  m.id_ronde = 1;
  m.id_equipe_1 = e1;
  m.id_equipe_2 = e2;
  m.statut = statut;
  return m;
}

inline models::match_::Match termine(std::int64_t id, std::int64_t e1, std::int64_t e2,
                                     std::int32_t s1, std::int32_t s2) {
  auto m = match(id, e1, e2, models::match_::StatutMatch::Termine);
  m.score_equipe_1 = s1;
  m.score_equipe_2 = s2;
  return m;
}

// The match is finished, but score_equipe_2 is left at its default, for inputs where one score is
// missing.
inline models::match_::Match termine_sans_score_2(std::int64_t id, std::int64_t e1, std::int64_t e2,
                                                  std::int32_t s1) {
  auto m = match(id, e1, e2, models::match_::StatutMatch::Termine);
  m.score_equipe_1 = s1;
  return m;
}

inline models::match_::Match en_attente(std::int64_t id, std::int64_t e1, std::int64_t e2) {
  return match(id, e1, e2, models::match_::StatutMatch::EnAttente);
}

// The status stays EnAttente even though both scores are set.
inline models::match_::Match en_attente_avec_scores(std::int64_t id, std::int64_t e1,
                                                    std::int64_t e2, std::int32_t s1,
                                                    std::int32_t s2) {
  auto m = en_attente(id, e1, e2);
  m.score_equipe_1 = s1;
  m.score_equipe_2 = s2;
  return m;
}

// A bye has no second team: id_equipe_2 is nullopt.
inline models::match_::Match bye(std::int64_t id, std::int64_t e1) {
  return match(id, e1, std::nullopt, models::match_::StatutMatch::Bye);
}

// Takes the match by value and returns the changed copy, so it wraps another builder, e.g.
// avec_arbitre(en_attente(1, 2, 3), 4).
inline models::match_::Match avec_arbitre(models::match_::Match m, std::int64_t arbitre) {
  m.arbitre_equipe_id = arbitre;
  return m;
}

}  // namespace services_test
