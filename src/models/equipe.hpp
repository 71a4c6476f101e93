/*
 * Plain team and player records, each read from a row, written as JSON in sorted or declaration
 * order, and wrapped as a reply. A player points to its team by id_equipe, and a team to its
 * tournament by id_tournoi.
 */
#pragma once

// A team of a tournament (table equipes) and a player of a team (table joueurs).

#include <cstdint>
#include <string>

#include "json/writer.hpp"
#include "models/response.hpp"
#include "sql/row.hpp"

namespace models::equipe {

struct Equipe {
  std::int64_t id = 0;
  std::int64_t id_tournoi = 0;
  std::string nom;
  std::int32_t points = 0;
  std::int32_t nb_victoires = 0;
  std::int32_t nb_defaites = 0;
  std::int32_t nb_byes = 0;
  double buchholz = 0.0;
  double buchholz_tronque = 0.0;

  static Equipe from_row(const sql::Row& row);
  json::Value to_value() const;
  json::Ordered to_ordered() const;
  JsonResponse into_response(unsigned status = 200) const;

  // Compares member by member, doubles included, so two teams are equal only when their Buchholz
  // values match exactly.
  friend bool operator==(const Equipe&, const Equipe&) = default;
};

struct Joueur {
  std::int64_t id = 0;
  std::int64_t id_equipe = 0;
  std::string prenom;
  std::string nom;

  static Joueur from_row(const sql::Row& row);
  json::Value to_value() const;
  json::Ordered to_ordered() const;
  JsonResponse into_response(unsigned status = 200) const;

  friend bool operator==(const Joueur&, const Joueur&) = default;
};

}  // namespace models::equipe
