#pragma once

// Teams (table equipes) and their players (table joueurs). One statement per call, on the
// connection of the caller's unit of work (db::read or db::write: counting a team's players and
// adding one inside one db::write keeps the team within its size). Totals change inside the
// statement from the stored value, so concurrent score entries never lose an update.
// Failures: sql::Error for any SQL failure, models::AppError NotFound as stated.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "models/equipe.hpp"
#include "sql/connection.hpp"

namespace db::repository::equipe {

// The tournament's teams by name, byte order.
std::vector<models::equipe::Equipe> lister_par_tournoi(sql::Connection& conn,
                                                       std::int64_t id_tournoi);
std::int64_t compter_par_tournoi(sql::Connection& conn, std::int64_t id_tournoi);
std::optional<models::equipe::Equipe> trouver_par_id(sql::Connection& conn, std::int64_t id);
// A name already used in the tournament is a sql::Error (UNIQUE, extended code 2067).
std::int64_t creer(sql::Connection& conn, std::int64_t id_tournoi, std::string_view nom);
// NotFound "Équipe #{id}" for the five below when no row has that id.
void modifier_nom(sql::Connection& conn, std::int64_t id, std::string_view nouveau_nom);
void supprimer(sql::Connection& conn, std::int64_t id);
// points += points_bye, nb_byes += 1.
void crediter_bye(sql::Connection& conn, std::int64_t id, std::int32_t points_bye);
// points += points_delta, and nb_victoires or nb_defaites += 1.
void mettre_a_jour_stats(sql::Connection& conn, std::int64_t id, std::int32_t points_delta,
                         bool victoire);
// The exact inverse of mettre_a_jour_stats; nothing is clamped at 0.
void annuler_stats(sql::Connection& conn, std::int64_t id, std::int32_t points_a_retirer,
                   bool etait_victoire);

// The team's players by nom, then prenom.
std::vector<models::equipe::Joueur> lister_joueurs(sql::Connection& conn, std::int64_t id_equipe);
std::int64_t compter_joueurs(sql::Connection& conn, std::int64_t id_equipe);
std::optional<models::equipe::Joueur> trouver_joueur_par_id(sql::Connection& conn, std::int64_t id);
std::int64_t ajouter_joueur(sql::Connection& conn, std::int64_t id_equipe, std::string_view prenom,
                            std::string_view nom);
// NotFound "Joueur #{id}".
void supprimer_joueur(sql::Connection& conn, std::int64_t id);

}  // namespace db::repository::equipe
