/*
 * Writes the computed standings rows and the match counts as sorted-key JSON. A standings row is
 * only written and never read from a row. The match counts are read by column name from one query
 * row.
 */
#include "models/views.hpp"

namespace models {

json::Value LigneClassement::to_value() const {
  json::Value j = json::Value::object();
  j["id"] = id;
  j["nom"] = nom;
  j["points"] = points;
  j["nb_victoires"] = nb_victoires;
  j["nb_defaites"] = nb_defaites;
  j["nb_byes"] = nb_byes;
  // Neither Buchholz value is rounded before it is written.
  j["buchholz"] = buchholz;  // a non-finite value is written as null
  j["buchholz_tronque"] = buchholz_tronque;
  j["diff_points"] = diff_points;
  j["rang"] = rang;
  return j;
}

// The array keeps the order of the list given, so the caller's ranking order is preserved. An
// empty list gives an empty array.
json::Value LigneClassement::to_value(const std::vector<LigneClassement>& lignes) {
  json::Value array = json::Value::array();
  for (const auto& l : lignes) array.push_back(l.to_value());
  return array;
}

// Each of the four counts must come from a column of the same name in the query.
StatistiquesMatchs StatistiquesMatchs::from_row(const sql::Row& row) {
  StatistiquesMatchs s;
  s.nb_matchs_total = row.get<std::int64_t>("nb_matchs_total");
  s.nb_matchs_joues = row.get<std::int64_t>("nb_matchs_joues");
  s.nb_matchs_byes = row.get<std::int64_t>("nb_matchs_byes");
  s.nb_matchs_en_attente = row.get<std::int64_t>("nb_matchs_en_attente");
  return s;
}

json::Value StatistiquesMatchs::to_value() const {
  json::Value j = json::Value::object();
  j["nb_matchs_total"] = nb_matchs_total;
  j["nb_matchs_joues"] = nb_matchs_joues;
  j["nb_matchs_byes"] = nb_matchs_byes;
  j["nb_matchs_en_attente"] = nb_matchs_en_attente;
  return j;
}

}  // namespace models
