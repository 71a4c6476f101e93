/*
 * Reads a wave of a round from its row and writes it as a sorted-key JSON object with the column
 * names as keys. The optional start and end dates are written through detail::nullable.
 */
#include "models/tour.hpp"

#include "models/json_fields.hpp"

namespace models::tour {

Tour Tour::from_row(const sql::Row& row) {
  Tour t;
  t.id = row.get<std::int64_t>("id");
  t.id_ronde = row.get<std::int64_t>("id_ronde");
  t.numero = row.get<std::int32_t>("numero");
  t.statut = row.get<StatutTour>("statut");
  t.date_debut = row.get<std::optional<datetime::DateTime>>("date_debut");
  t.date_fin = row.get<std::optional<datetime::DateTime>>("date_fin");
  return t;
}

json::Value Tour::to_value() const {
  json::Value j = json::Value::object();
  j["id"] = id;
  j["id_ronde"] = id_ronde;
  j["numero"] = numero;
  j["statut"] = statut;
  j["date_debut"] = detail::nullable<json::Value>(date_debut);
  j["date_fin"] = detail::nullable<json::Value>(date_fin);
  return j;
}

}  // namespace models::tour
