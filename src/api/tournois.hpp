#pragma once

// Tournament routes under /api/tournois: creation, start and close, lookups and lists, a
// tournament's standings, statistics and teams, and team registration.
//
// A change runs in one write unit and is answered, logged and broadcast only once committed;
// a reply made of several reads comes from one snapshot.

#include <cstdint>
#include <string_view>

#include "api/app_state.hpp"
#include "api/handler.hpp"
#include "models/payloads.hpp"

namespace api::tournois {

inline constexpr std::string_view kTarget = "korvane::api::tournois";

// POST /api/tournois: 201 with the new tournament in field order; event "tournoi_cree".
// One tournament in "inscription" or "en_cours" at a time.
Reply creer_tournoi(AppState state, models::payloads::NouveauTournoi payload);
// The span field `nom` of creer_tournoi: the name as received.
void champs_creer_tournoi(logging::Span& span, const models::payloads::NouveauTournoi& payload);

// GET /api/tournois: {"total", "tournois"}, newest first.
Reply lister_tournois(AppState state);
// GET /api/tournois/actif: the tournament in "inscription" or "en_cours"; NotFound otherwise.
Reply tournoi_actif(AppState state);
// GET /api/tournois/:id
Reply get_tournoi(AppState state, std::int64_t id);

// PUT /api/tournois/:id/demarrer: {"message", "tournoi"}; event "tournoi_demarre".
Reply demarrer_tournoi(AppState state, std::int64_t id);
// PUT /api/tournois/:id/cloturer: {"message", "tournoi"}; event "tournoi_cloture".
Reply cloturer_tournoi(AppState state, std::int64_t id);

// POST /api/tournois/:id/equipes: 201 with the new team in field order.
Reply inscrire_equipe(AppState state, std::int64_t id, models::payloads::NouvelleEquipe payload);
// GET /api/tournois/:id/equipes: {"equipes", "total"}, by name, with their finished matches.
Reply lister_equipes(AppState state, std::int64_t id);
// GET /api/tournois/:id/rondes: {"rondes", "total"}, by number.
Reply lister_rondes(AppState state, std::int64_t id);
// GET /api/tournois/:id/classement: {"classement", "total", "tournoi_id"}.
Reply classement(AppState state, std::int64_t id);
// GET /api/tournois/:id/statistiques: twelve keys of progress.
Reply statistiques(AppState state, std::int64_t id);

}  // namespace api::tournois
