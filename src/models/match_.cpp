/*
 * Reads match rows into records and writes the two joined views as JSON. Match, MatchAvecEquipes
 * and LigneHistorique read each column by name, with nullable columns read through std::optional.
 * MatchHistorique copies a LigneHistorique and adds an outcome text given by the caller. Both
 * writers fill a json::Value key by key, writing absent optionals as null and the status through
 * serialize, so their keys come out byte-sorted, not in insertion order.
 */
#include "models/match_.hpp"

#include "models/json_fields.hpp"

namespace models::match_ {

// The enum's JSON serialiser writes the status text, such as "termine", not a number.
void serialize(json::Value& object, StatutMatch statut) {
  object["statut"] = statut;
}

Match Match::from_row(const sql::Row& row) {
  Match m;
  m.id = row.get<std::int64_t>("id");
  m.id_ronde = row.get<std::int64_t>("id_ronde");
  m.id_equipe_1 = row.get<std::int64_t>("id_equipe_1");
  // Read as optional because a bye has no second team.
  m.id_equipe_2 = row.get<std::optional<std::int64_t>>("id_equipe_2");
  m.score_equipe_1 = row.get<std::optional<std::int32_t>>("score_equipe_1");
  m.score_equipe_2 = row.get<std::optional<std::int32_t>>("score_equipe_2");
  // Must equal "en_attente", "termine" or "bye" exactly; any other text, or NULL, fails to decode.
  m.statut = row.get<StatutMatch>("statut");
  m.date_resultat = row.get<std::optional<datetime::DateTime>>("date_resultat");
  m.arbitre_equipe_id = row.get<std::optional<std::int64_t>>("arbitre_equipe_id");
  m.id_tour = row.get<std::optional<std::int64_t>>("id_tour");
  m.terrain_numero = row.get<std::optional<std::int32_t>>("terrain_numero");
  return m;
}

// Needs the joined columns nom_equipe_1, nom_equipe_2 and tour_numero besides the match's own;
// date_resultat is not read.
MatchAvecEquipes MatchAvecEquipes::from_row(const sql::Row& row) {
  MatchAvecEquipes m;
  m.id = row.get<std::int64_t>("id");
  m.id_ronde = row.get<std::int64_t>("id_ronde");
  m.id_equipe_1 = row.get<std::int64_t>("id_equipe_1");
  m.nom_equipe_1 = row.get<std::string>("nom_equipe_1");
  m.id_equipe_2 = row.get<std::optional<std::int64_t>>("id_equipe_2");
  m.nom_equipe_2 = row.get<std::optional<std::string>>("nom_equipe_2");
  m.score_equipe_1 = row.get<std::optional<std::int32_t>>("score_equipe_1");
  m.score_equipe_2 = row.get<std::optional<std::int32_t>>("score_equipe_2");
  m.statut = row.get<StatutMatch>("statut");
  m.arbitre_equipe_id = row.get<std::optional<std::int64_t>>("arbitre_equipe_id");
  m.id_tour = row.get<std::optional<std::int64_t>>("id_tour");
  m.tour_numero = row.get<std::optional<std::int32_t>>("tour_numero");
  m.terrain_numero = row.get<std::optional<std::int32_t>>("terrain_numero");
  return m;
}

json::Value MatchAvecEquipes::to_value() const {
  using detail::nullable;
  json::Value j = json::Value::object();
  j["id"] = id;
  j["id_ronde"] = id_ronde;
  j["id_equipe_1"] = id_equipe_1;
  j["nom_equipe_1"] = nom_equipe_1;
  // An absent optional becomes JSON null, so every key appears in every object.
  j["id_equipe_2"] = nullable<json::Value>(id_equipe_2);
  j["nom_equipe_2"] = nullable<json::Value>(nom_equipe_2);
  j["score_equipe_1"] = nullable<json::Value>(score_equipe_1);
  j["score_equipe_2"] = nullable<json::Value>(score_equipe_2);
  // Shared with MatchHistorique so both write the status under the same key and in the same text
  // form.
  serialize(j, statut);
  j["arbitre_equipe_id"] = nullable<json::Value>(arbitre_equipe_id);
  j["id_tour"] = nullable<json::Value>(id_tour);
  j["tour_numero"] = nullable<json::Value>(tour_numero);
  j["terrain_numero"] = nullable<json::Value>(terrain_numero);
  return j;
}

// Keeps list order; an empty list gives [], never null.
json::Value MatchAvecEquipes::to_value(const std::vector<MatchAvecEquipes>& matchs) {
  json::Value array = json::Value::array();
  for (const auto& m : matchs) array.push_back(m.to_value());
  return array;
}

// Reads the history query's columns, where the opponent and both scores are optional.
LigneHistorique LigneHistorique::from_row(const sql::Row& row) {
  LigneHistorique l;
  l.id = row.get<std::int64_t>("id");
  l.id_ronde = row.get<std::int64_t>("id_ronde");
  l.ronde_numero = row.get<std::int32_t>("ronde_numero");
  l.id_adversaire = row.get<std::optional<std::int64_t>>("id_adversaire");
  l.nom_adversaire = row.get<std::optional<std::string>>("nom_adversaire");
  l.score_equipe = row.get<std::optional<std::int32_t>>("score_equipe");
  l.score_adversaire = row.get<std::optional<std::int32_t>>("score_adversaire");
  l.statut = row.get<StatutMatch>("statut");
  return l;
}

// The line is taken by value so its opponent name can be moved in; resultat is stored as given,
// unchecked.
MatchHistorique MatchHistorique::from_ligne(LigneHistorique ligne, std::string resultat) {
  MatchHistorique m;
  m.id = ligne.id;
  m.id_ronde = ligne.id_ronde;
  m.ronde_numero = ligne.ronde_numero;
  m.id_adversaire = ligne.id_adversaire;
  m.nom_adversaire = std::move(ligne.nom_adversaire);
  m.score_equipe = ligne.score_equipe;
  m.score_adversaire = ligne.score_adversaire;
  m.statut = ligne.statut;
  m.resultat = std::move(resultat);
  return m;
}

json::Value MatchHistorique::to_value() const {
  using detail::nullable;
  json::Value j = json::Value::object();
  j["id"] = id;
  j["id_ronde"] = id_ronde;
  j["ronde_numero"] = ronde_numero;
  j["id_adversaire"] = nullable<json::Value>(id_adversaire);
  j["nom_adversaire"] = nullable<json::Value>(nom_adversaire);
  j["score_equipe"] = nullable<json::Value>(score_equipe);
  j["score_adversaire"] = nullable<json::Value>(score_adversaire);
  serialize(j, statut);
  // A plain string, never null, unlike the optional fields above.
  j["resultat"] = resultat;
  return j;
}

}  // namespace models::match_
