#pragma once

// /api/tours: one wave of a round with its matches.

#include <cstdint>

#include "api/app_state.hpp"
#include "api/handler.hpp"

namespace api::tours {

inline constexpr std::string_view kTarget = "korvane::api::tours";

// GET /:id: {"matchs", "nb_matchs", "tour"}, the matches by court then id; 404 "Tour #{}".
Reply get_tour(AppState state, std::int64_t id);

}  // namespace api::tours
