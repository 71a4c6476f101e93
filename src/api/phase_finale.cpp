/*
 * Serves the final-phase routes: creating a phase for a tournament, starting it, reading its
 * bracket, closing a knockout round and entering a knockout score. Checks that need no database
 * run before the write turn. Each change runs in changer, doing its checks and service calls
 * inside the turn and handing back a reply and one log announcement that carries only copied ids.
 * The bracket read runs in a read unit and announces nothing.
 */
#include "api/phase_finale.hpp"

#include <fmt/format.h>

#include "api/changement.hpp"
#include "db/unit_of_work.hpp"
#include "logging/logging.hpp"
#include "models/app_error.hpp"
#include "services/phase_finale/phase_finale.hpp"

namespace api::phase_finale {

namespace {

namespace service = services::phase_finale;
using models::AppError;
using models::phase_finale::StatutPhaseFinale;

}  // namespace

Reply creer_phase_handler(AppState state, std::int64_t id_tournoi,
                          models::payloads::CreerPhaseFinaleRequest payload) {
  // Fewer than two qualifiers is refused with 400 before any write: 1 answers "reçu : 1", while 2
  // passes.
  if (payload.nb_qualifies_haut < 2) {
    throw AppError::bad_request(
        fmt::format("nb_qualifies_haut doit être ≥ 2, reçu : {}", payload.nb_qualifies_haut));
  }
  return changer(state, [&](sql::Connection& conn) {
    const auto phase =
        service::creer_phase(conn, id_tournoi, payload.nb_qualifies_haut, payload.mode_appariement);
    // Answers 201 with the phase as a JSON value, so its keys come out in byte order.
    return Changement{std::pair<unsigned, json::Value>{201, phase.to_value()},
                      {[id_tournoi, id_phase = phase.id] {
                        KV_INFO(kTarget, "Phase finale créée",
                                {{"tournoi_id", id_tournoi}, {"phase_id", id_phase}});
                      }}};
  });
}

Reply demarrer_phase_handler(AppState state, std::int64_t id_phase) {
  // The status test and the start share the write turn: of two starts, the second finds the
  // phase started.
  return changer(state, [&](sql::Connection& conn) {
    const auto phase = service::get_phase(conn, id_phase);
    if (!phase) throw AppError::not_found(fmt::format("Phase finale #{}", id_phase));
    // Any status other than EnAttente answers 409, and the unit stores nothing.
    if (phase->statut != StatutPhaseFinale::EnAttente) {
      throw AppError::conflict("La phase finale est déjà démarrée (statut ≠ en_attente)");
    }
    service::demarrer_phase(conn, id_phase);
    // The bracket is loaded after the start in the same unit, so the reply shows the started
    // phase.
    return Changement{service::charger_bracket(conn, id_phase).into_response(), {[id_phase] {
                        KV_INFO(kTarget, "Phase finale démarrée", {{"phase_id", id_phase}});
                      }}};
  });
}

Reply get_phase_finale(AppState state, std::int64_t id_tournoi) {
  return db::read(*state.pool, [&](sql::Connection& conn) {
    const auto phase = service::get_phase_par_tournoi(conn, id_tournoi);
    if (!phase) throw AppError::not_found(fmt::format("Phase finale du tournoi #{}", id_tournoi));
    return service::charger_bracket(conn, phase->id).into_response();
  });
}

Reply terminer_tour_handler(AppState state, std::int64_t id_tour) {
  return changer(state, [&](sql::Connection& conn) {
    // The round is closed first and only then read back, so tour_termine shows it closed; if it
    // cannot be read, the 404 fails the whole unit and the close is not stored.
    const auto suivant = service::terminer_tour(conn, id_tour);
    const auto termine = service::get_tour(conn, id_tour);
    if (!termine) throw AppError::not_found(fmt::format("Tour éliminatoire #{}", id_tour));
    // tour_suivant stays JSON null when closing produced no next round; otherwise it holds that
    // round and its matches.
    json::Value tour_suivant = nullptr;
    if (suivant) {
      json::Value matchs = json::Value::array();
      for (const auto& m : service::get_matchs_tour(conn, suivant->id)) {
        matchs.push_back(m.to_value());
      }
      tour_suivant = json::Value{{"matchs", std::move(matchs)}, {"tour", suivant->to_value()}};
    }
    return Changement{json::Value{{"tour_suivant", std::move(tour_suivant)},
                                  {"tour_termine", termine->to_value()}},
                      {[id_tour] {
                        KV_INFO(kTarget, "Tour éliminatoire terminé", {{"tour_id", id_tour}});
                      }}};
  });
}

Reply saisir_score_eliminatoire_handler(AppState state, std::int64_t id_match,
                                        models::payloads::SaisirScoreEliminatoireRequest payload) {
  // Both set lists must be non-empty and of equal length: three sets against two answers 400
  // before the turn is taken.
  if (payload.score_sets_equipe_1.empty() ||
      payload.score_sets_equipe_1.size() != payload.score_sets_equipe_2.size()) {
    throw AppError::bad_request(
        "Les listes de scores de sets doivent être non vides et de même taille");
  }
  return changer(state, [&](sql::Connection& conn) {
    const auto match = service::saisir_score_eliminatoire(
        conn, id_match, payload.score_sets_equipe_1, payload.score_sets_equipe_2);
    return Changement{
        match.to_value(), {[id_match] {
          KV_INFO(kTarget, "Score match éliminatoire saisi", {{"match_id", id_match}});
        }}};
  });
}

}  // namespace api::phase_finale
