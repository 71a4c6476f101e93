#pragma once

// Matches of the Swiss rounds (table matchs). One statement per call on the connection given.
// Failures: sql::Error for any SQL failure, models::AppError NotFound as stated.

#include <cstdint>
#include <optional>
#include <vector>

#include "models/match_.hpp"
#include "models/views.hpp"
#include "sql/connection.hpp"

namespace db::repository::match_ {

std::optional<models::match_::Match> trouver_par_id(sql::Connection& conn, std::int64_t id);
std::optional<models::match_::MatchAvecEquipes> trouver_par_id_avec_equipes(sql::Connection& conn,
                                                                            std::int64_t id);
// By match id; the bye included.
std::vector<models::match_::MatchAvecEquipes> lister_par_ronde_avec_equipes(sql::Connection& conn,
                                                                            std::int64_t id_ronde);
// By court number (none first), then match id.
std::vector<models::match_::MatchAvecEquipes> lister_par_tour_avec_equipes(sql::Connection& conn,
                                                                           std::int64_t id_tour);
// Every match of every round of the tournament, by match id.
std::vector<models::match_::Match> lister_par_tournoi(sql::Connection& conn,
                                                      std::int64_t id_tournoi);
// The tournament's finished matches between two teams, by match id, with only what the
// standings read: id, teams, scores and status (the other fields are left empty).
std::vector<models::match_::Match> lister_resultats_par_tournoi(sql::Connection& conn,
                                                                std::int64_t id_tournoi);
// The team's matches seen from its side, by round number then match id, with their resultat:
// "en_attente", "bye", "victoire", "defaite" (equal scores included) or "inconnu".
std::vector<models::match_::MatchHistorique> lister_historique_equipe(sql::Connection& conn,
                                                                      std::int64_t id_equipe);
// Zeros for a tournament without matches.
models::StatistiquesMatchs statistiques_par_tournoi(sql::Connection& conn, std::int64_t id_tournoi);
// True when no match of the round is "en_attente".
bool compter_en_attente(sql::Connection& conn, std::int64_t id_ronde);
// Status "bye" without a second team, else "en_attente".
std::int64_t creer(sql::Connection& conn, std::int64_t id_ronde, std::int64_t id_equipe_1,
                   std::optional<std::int64_t> id_equipe_2,
                   std::optional<std::int64_t> arbitre_equipe_id,
                   std::optional<std::int64_t> id_tour, std::optional<std::int32_t> terrain_numero);
// Both scores, status "termine", date_resultat = database clock. NotFound "Match #{id}".
void mettre_a_jour_score(sql::Connection& conn, std::int64_t id, std::int32_t score_equipe_1,
                         std::int32_t score_equipe_2);

}  // namespace db::repository::match_
