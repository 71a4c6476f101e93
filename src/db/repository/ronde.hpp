#pragma once

// Swiss rounds (table rondes). One statement per call on the connection given.
// Failures: sql::Error for any SQL failure, models::AppError as stated.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "models/datetime.hpp"
#include "models/ronde.hpp"
#include "sql/connection.hpp"

namespace db::repository::ronde {

// The tournament's round in "en_cours", if any.
std::optional<models::ronde::Ronde> trouver_en_cours(sql::Connection& conn,
                                                     std::int64_t id_tournoi);
std::optional<models::ronde::Ronde> trouver_par_id(sql::Connection& conn, std::int64_t id);
// By ascending numero.
std::vector<models::ronde::Ronde> lister_par_tournoi(sql::Connection& conn,
                                                     std::int64_t id_tournoi);
// The highest numero of the tournament's rounds; none when it has none.
std::optional<std::int32_t> dernier_numero(sql::Connection& conn, std::int64_t id_tournoi);
// A new round in "en_attente"; a numero already used in the tournament is a sql::Error.
std::int64_t creer(sql::Connection& conn, std::int64_t id_tournoi, std::int32_t numero);
// "en_cours" stamps date_debut, "terminee" date_fin (database clock); any other text is
// BadRequest "Statut de ronde invalide : '{statut}'" before any statement. NotFound "Ronde #{id}".
void mettre_a_jour_statut(sql::Connection& conn, std::int64_t id, std::string_view statut);
// pause_debut = debut. NotFound "Ronde #{id}".
void enregistrer_debut_pause(sql::Connection& conn, std::int64_t id,
                             const models::datetime::DateTime& debut);
// duree_pause_secondes += secondes and pause_debut = NULL. NotFound "Ronde #{id}".
void ajouter_duree_pause(sql::Connection& conn, std::int64_t id, std::int64_t secondes);

}  // namespace db::repository::ronde
