#pragma once

// The teams of a tournament and their players: registration, renaming and deletion while the
// tournament takes registrations, the team list with the matches each has finished, and the
// bye credit of a generated round.
//
// Every function runs on the connection of the caller's unit of work. The ones that change
// something belong inside a write unit (db::write): the tournament's status is tested where
// the change is written, so a start can never slip between them, two requests for one name
// give one team and a Conflict, and simultaneous additions never pass the player limit.
//
// Names arrive as the client sent them; they are trimmed of Unicode white space before being
// tested, stored or quoted.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "models/equipe.hpp"

namespace sql {
class Connection;
class Error;
}  // namespace sql

namespace services::equipe {

using models::equipe::Equipe;
using models::equipe::Joueur;

// A team with the number of its finished two-team matches.
struct EquipeAvecMatchsJoues {
  std::int64_t id = 0;
  std::int64_t id_tournoi = 0;
  std::string nom;
  std::int32_t points = 0;
  std::int32_t nb_victoires = 0;
  std::int32_t nb_defaites = 0;
  std::int32_t nb_byes = 0;
  double buchholz = 0.0;
  double buchholz_tronque = 0.0;
  std::int64_t nb_matchs_joues = 0;

  // Sorted-key form, ten keys.
  json::Value to_value() const;

  friend bool operator==(const EquipeAvecMatchsJoues&, const EquipeAvecMatchsJoues&) = default;
};

// The tournament's teams by name, each with its count of "termine" matches against another
// team (pending matches and byes count nothing). One pass over the matches.
std::vector<EquipeAvecMatchsJoues> lister_avec_matchs_joues(sql::Connection& conn,
                                                            std::int64_t id_tournoi);

// Whether a failed write broke the uniqueness of a team's name in its tournament.
bool est_violation_unicite(const sql::Error& error) noexcept;

// Registers a team. Refusals, in this order, before anything is written: NotFound
// "Tournoi #{}", UnprocessableEntity "Le tournoi #{} n'est pas en phase d'inscription (statut
// actuel: {}). Les inscriptions sont fermées.", BadRequest "Le nom de l'équipe est
// obligatoire" or "Le nom de l'équipe ne peut pas contenir de caractère nul", Conflict "Une
// équipe nommée '{}' est déjà inscrite dans ce tournoi". Returns the team read back;
// InternalError "Équipe créée introuvable".
Equipe inscrire(sql::Connection& conn, std::int64_t id_tournoi, std::string_view nom);

struct Renommage {
  Equipe equipe;           // read back with its new name
  std::string ancien_nom;  // as it was before
};

// Gives a team a new name (its own current name included). Refusals, in this order: NotFound
// "Équipe #{}", InternalError "Tournoi #{} de l'équipe introuvable", UnprocessableEntity "Les
// équipes ne peuvent être modifiées qu'en phase d'inscription. Le tournoi est déjà démarré.",
// BadRequest "Le nom de l'équipe ne peut pas être vide" or "Le nom de l'équipe ne peut pas
// contenir de caractère nul", Conflict "Une équipe nommée '{}' existe déjà dans ce tournoi".
// InternalError "Équipe introuvable après mise à jour".
Renommage renommer(sql::Connection& conn, std::int64_t id, std::string_view nom);

// Deletes a team and its players; returns the team as it was. NotFound "Équipe #{}",
// InternalError "Tournoi #{} de l'équipe introuvable", UnprocessableEntity "Les équipes ne
// peuvent être supprimées qu'en phase d'inscription. Le tournoi est déjà démarré.".
Equipe supprimer(sql::Connection& conn, std::int64_t id);

// Adds a player within the tournament's limit. Refusals, in this order: NotFound "Équipe #{}",
// InternalError "Tournoi #{} de l'équipe introuvable", UnprocessableEntity "Les joueurs ne
// peuvent être ajoutés qu'en phase d'inscription. Le tournoi est déjà démarré.", BadRequest
// "Le prénom du joueur est obligatoire" then "Le nom du joueur est obligatoire",
// UnprocessableEntity "L'équipe '{}' a atteint le maximum de {} joueurs autorisés pour ce
// tournoi.". Returns the player read back; InternalError "Joueur créé introuvable".
Joueur ajouter_joueur(sql::Connection& conn, std::int64_t id_equipe, std::string_view prenom,
                      std::string_view nom);

// Deletes a player; returns it as it was. NotFound "Joueur #{}", InternalError "Équipe #{} du
// joueur introuvable" or "Tournoi #{} de l'équipe introuvable", UnprocessableEntity "Les
// joueurs ne peuvent être supprimés qu'en phase d'inscription. Le tournoi est déjà démarré.".
Joueur supprimer_joueur(sql::Connection& conn, std::int64_t id);

// The bye credit, given when the round that holds the bye is generated: points += points_bye,
// nb_byes += 1. NotFound "Équipe #{}" when the team is gone. Opens no span.
void crediter_bye(sql::Connection& conn, std::int64_t id, std::int32_t points_bye);

}  // namespace services::equipe
