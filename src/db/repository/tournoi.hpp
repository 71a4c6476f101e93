#pragma once

// Tournaments (table tournois). Each function runs one statement on the connection it is given,
// that of the caller's unit of work (db::read or db::write): statements that must be atomic
// together run in one db::write (test "is a tournament active?" then insert).
// Failures: sql::Error for any SQL failure, models::AppError NotFound as stated.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "models/tournoi.hpp"
#include "sql/connection.hpp"

namespace db::repository::tournoi {

// Every tournament, latest date_creation first.
std::vector<models::tournoi::Tournoi> lister_tous(sql::Connection& conn);
// A tournament in "inscription" or "en_cours", if any.
std::optional<models::tournoi::Tournoi> trouver_actif(sql::Connection& conn);
std::optional<models::tournoi::Tournoi> trouver_par_id(sql::Connection& conn, std::int64_t id);
// Inserts the record's name, sport, date_creation, status and counts; answers the new id.
// The record's id, date_debut and date_fin are not written.
std::int64_t creer(sql::Connection& conn, const models::tournoi::Tournoi& tournoi);
// Sets the status; "en_cours" also stamps date_debut, "archive" date_fin (both from one
// instant). NotFound "Tournoi #{id}" when no row has that id.
void mettre_a_jour_statut(sql::Connection& conn, std::int64_t id, std::string_view nouveau_statut);
// Fixes the number of Swiss rounds (no span, no line: part of the start). The number of changed
// rows is not looked at.
void mettre_a_jour_nb_rondes(sql::Connection& conn, std::int64_t id, std::int32_t nb_rondes);
// Whether any tournament is in "inscription" or "en_cours".
bool existe_tournoi_actif(sql::Connection& conn);

}  // namespace db::repository::tournoi
