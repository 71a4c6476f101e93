#pragma once

// Records that are not rows of one table: the standings row, computed in memory by the
// standings and never stored, and the match counts of a tournament. The joined match views
// live with the matches (models/match_.hpp), the bracket view with the final phase
// (models/phase_finale.hpp).

#include <cstdint>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "models/match_.hpp"
#include "models/phase_finale.hpp"
#include "sql/row.hpp"

namespace models {

struct LigneClassement {
  std::int64_t id = 0;
  std::string nom;
  std::int32_t points = 0;
  std::int32_t nb_victoires = 0;
  std::int32_t nb_defaites = 0;
  std::int32_t nb_byes = 0;
  double buchholz = 0.0;
  double buchholz_tronque = 0.0;
  // Own scores minus the opponents' scores over the finished matches: 64 bits, so that the
  // sum is exact for any number of matches with any 32-bit scores.
  std::int64_t diff_points = 0;
  std::int32_t rang = 0;  // from 1

  // Sorted-key form.
  json::Value to_value() const;
  // A list as a JSON array, one sorted-key object per row in list order.
  static json::Value to_value(const std::vector<LigneClassement>& lignes);

  friend bool operator==(const LigneClassement&, const LigneClassement&) = default;
};

// The match counts of one tournament.
struct StatistiquesMatchs {
  std::int64_t nb_matchs_total = 0;
  std::int64_t nb_matchs_joues = 0;
  std::int64_t nb_matchs_byes = 0;
  std::int64_t nb_matchs_en_attente = 0;

  static StatistiquesMatchs from_row(const sql::Row& row);
  json::Value to_value() const;

  friend bool operator==(const StatistiquesMatchs&, const StatistiquesMatchs&) = default;
};

}  // namespace models
