#pragma once

// POST /api/tournois/:id/rondes/suivante: the next Swiss round of a running tournament,
// paired, stored with its waves, matches and bye, and announced as "ronde_generee".

#include <cstdint>
#include <string>
#include <vector>

#include "api/app_state.hpp"
#include "api/handler.hpp"
#include "services/appariement.hpp"

namespace api::tournois {

// 201 with {"matchs", "message", "nb_byes", "nb_matchs", "ronde", "tours"}. The checks, the
// pairing, every row and the bye credit are one write unit: a refusal or a failure leaves the
// database as it was, and two requests at once give two consecutive rounds, the later one
// paired against the earlier one's matches.
Reply ronde_suivante(AppState state, std::int64_t id);

// "tour{wave}:terrain{court}→#{team}" for each planned match that has a referee, in plan order.
std::vector<std::string> libelles_arbitres(
    const std::vector<services::appariement::TourPlanifie>& tours);

// The plan of the next round; a pairing failure is InternalError "Erreur d'appariement : {}".
services::appariement::ResultatAppariement apparier(
    const std::vector<models::equipe::Equipe>& equipes,
    const std::vector<models::match_::Match>& matchs, std::int32_t nb_terrains);

}  // namespace api::tournois
