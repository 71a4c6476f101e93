#pragma once

// Team and player routes under /api/equipes and /api/joueurs: a team read with its players
// and its history, renaming and deletion, adding and deleting players. None sends an event.

#include <cstdint>
#include <string_view>

#include "api/app_state.hpp"
#include "api/handler.hpp"
#include "models/payloads.hpp"

namespace api::equipes {

inline constexpr std::string_view kTarget = "korvane::api::equipes";

// GET /api/equipes/:id: {"equipe", "joueurs"}.
Reply get_equipe(AppState state, std::int64_t id);
// PUT /api/equipes/:id: the team with its new name, in field order.
Reply modifier_equipe(AppState state, std::int64_t id,
                      models::payloads::ModifierEquipePayload payload);
// DELETE /api/equipes/:id: 204; the team's players go with it.
Reply supprimer_equipe(AppState state, std::int64_t id);
// POST /api/equipes/:id/joueurs: 201 with the new player in field order.
Reply ajouter_joueur(AppState state, std::int64_t id, models::payloads::NouveauJoueur payload);
// GET /api/equipes/:id/historique: {"equipe_id", "equipe_nom", "historique", "total"}.
Reply historique_equipe(AppState state, std::int64_t id);
// DELETE /api/joueurs/:id: 204.
Reply supprimer_joueur(AppState state, std::int64_t id);

}  // namespace api::equipes
