/*
 * Reads a Swiss round from its row and writes it as a sorted-key JSON object with the column names
 * as keys. The start, end and pause-start dates are optional and written through detail::nullable.
 * The round has only this one JSON form.
 */
#include "models/ronde.hpp"

#include "models/json_fields.hpp"

namespace models::ronde {

Ronde Ronde::from_row(const sql::Row& row) {
  Ronde r;
  r.id = row.get<std::int64_t>("id");
  r.id_tournoi = row.get<std::int64_t>("id_tournoi");
  r.numero = row.get<std::int32_t>("numero");
  r.statut = row.get<StatutRonde>("statut");
  r.date_debut = row.get<std::optional<datetime::DateTime>>("date_debut");
  r.date_fin = row.get<std::optional<datetime::DateTime>>("date_fin");
  // The running pause is not part of this total; its start is kept in pause_debut.
  r.duree_pause_secondes = row.get<std::int64_t>("duree_pause_secondes");
  r.pause_debut = row.get<std::optional<datetime::DateTime>>("pause_debut");
  return r;
}

json::Value Ronde::to_value() const {
  json::Value j = json::Value::object();
  j["id"] = id;
  j["id_tournoi"] = id_tournoi;
  j["numero"] = numero;
  j["statut"] = statut;
  j["date_debut"] = detail::nullable<json::Value>(date_debut);
  j["date_fin"] = detail::nullable<json::Value>(date_fin);
  j["duree_pause_secondes"] = duree_pause_secondes;
  j["pause_debut"] = detail::nullable<json::Value>(pause_debut);
  return j;
}

}  // namespace models::ronde
