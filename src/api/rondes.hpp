#pragma once

// /api/rondes: a round read with its matches or waves, and moved through its life by hand
// (start, close, pause, resume). Every reply that holds a round gives it in the form of
// serialiser_ronde. Each change is one write unit whose check and write cannot be separated
// by another request; its event leaves once it is stored.

#include <cstdint>

#include "api/app_state.hpp"
#include "api/handler.hpp"
#include "models/ronde.hpp"

namespace api::rondes {

inline constexpr std::string_view kTarget = "korvane::api::rondes";

// The round's JSON value plus "en_pause" (true exactly while a pause is open).
json::Value serialiser_ronde(const models::ronde::Ronde& ronde);

// GET /:id: {"matchs", "nb_matchs", "ronde"}.
Reply get_ronde(AppState state, std::int64_t id);
// GET /:id/matchs: {"matchs", "total"}; 404 for an unknown round.
Reply matchs_ronde(AppState state, std::int64_t id);
// GET /:id/tours: {"byes", "nb_byes", "nb_tours", "ronde", "tours"}.
Reply get_tours_ronde(AppState state, std::int64_t id);

// PUT /:id/demarrer: "en_attente" -> "en_cours", refused while another round of the tournament
// runs; at most one round of a tournament runs, however many starts arrive together.
Reply demarrer_ronde(AppState state, std::int64_t id);
// PUT /:id/cloturer: "en_cours" -> "terminee" once no match waits for its score, ending an
// open pause first.
Reply cloturer_ronde(AppState state, std::int64_t id);
// PUT /:id/pause and PUT /:id/reprendre: the round's pause clock.
Reply mettre_en_pause_handler(AppState state, std::int64_t id);
Reply reprendre_handler(AppState state, std::int64_t id);

}  // namespace api::rondes
