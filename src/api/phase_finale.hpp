#pragma once

// The final-phase endpoints: create a tournament's phase, start it, read it with both brackets,
// close a knockout tour and score a knockout match by sets. Each change and the reads of its
// reply run in one write unit, so the client is told of success exactly when the change is
// stored. They open no span of their own (the services they call do), log one INFO line under
// korvane::api::phase_finale after a change is stored, and send no WebSocket event.

#include <cstdint>
#include <string_view>

#include "api/app_state.hpp"
#include "api/handler.hpp"
#include "models/payloads.hpp"

namespace api::phase_finale {

inline constexpr std::string_view kTarget = "korvane::api::phase_finale";

// POST /api/tournois/:id/phase-finale: 201 with the new phase (keys in byte order).
Reply creer_phase_handler(AppState state, std::int64_t id_tournoi,
                          models::payloads::CreerPhaseFinaleRequest payload);
// POST /api/phase-finale/:id/demarrer: 200 with the bracket view; 409 unless "en_attente".
Reply demarrer_phase_handler(AppState state, std::int64_t id_phase);
// GET /api/tournois/:id/phase-finale: 200 with the bracket view.
Reply get_phase_finale(AppState state, std::int64_t id_tournoi);
// POST /api/tours-eliminatoires/:id/terminer: 200 with {"tour_suivant", "tour_termine"}.
Reply terminer_tour_handler(AppState state, std::int64_t id_tour);
// POST /api/matchs-eliminatoires/:id/score: 200 with the scored match.
Reply saisir_score_eliminatoire_handler(AppState state, std::int64_t id_match,
                                        models::payloads::SaisirScoreEliminatoireRequest payload);

}  // namespace api::phase_finale
