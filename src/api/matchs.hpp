#pragma once

// /api/matchs: one Swiss match read with its team names, and the score entry by which referees
// feed results in (first entry or correction), announced as "score_mis_a_jour".

#include <cstdint>

#include "api/app_state.hpp"
#include "api/handler.hpp"
#include "models/payloads.hpp"

namespace api::matchs {

inline constexpr std::string_view kTarget = "korvane::api::matchs";

// GET /:id: {"match"}; 404 "Match #{}".
Reply get_match(AppState state, std::int64_t id);

// PUT /:id/score: {"classement", "est_correction", "match", "ronde_cloturee"}. A negative score
// is refused before the database is touched; the entry, the teams' credits, the standings and
// the automatic close of the round are one write unit.
Reply saisir_score(AppState state, std::int64_t id, models::payloads::SaisieScore saisie);

}  // namespace api::matchs
