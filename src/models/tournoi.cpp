/*
 * Reads a tournament from its row and writes it as JSON. A single write template serves both the
 * sorted-key form, used inside larger replies, and the field-order form, used as a whole reply, so
 * both carry the same thirteen keys. into_response dumps the field-order form with the status the
 * caller gives, 200 by default. The creation date is always present, while the start and end dates
 * are optional.
 */
#include "models/tournoi.hpp"

#include "models/json_fields.hpp"

namespace models::tournoi {

namespace {

// The member order here is the order json::Ordered keeps.
template <class J>
J write(const Tournoi& t) {
  J j = J::object();
  j["id"] = t.id;
  j["nom"] = t.nom;
  j["sport"] = t.sport;
  j["date_creation"] = t.date_creation;
  // Only these two dates are optional; date_creation is written as is.
  j["date_debut"] = detail::nullable<J>(t.date_debut);
  j["date_fin"] = detail::nullable<J>(t.date_fin);
  j["statut"] = t.statut;
  j["nb_rondes"] = t.nb_rondes;
  j["nb_joueurs_par_equipe"] = t.nb_joueurs_par_equipe;
  j["nb_terrains"] = t.nb_terrains;
  j["points_victoire"] = t.points_victoire;
  j["points_defaite"] = t.points_defaite;
  j["points_bye"] = t.points_bye;
  return j;
}

}  // namespace

Tournoi Tournoi::from_row(const sql::Row& row) {
  Tournoi t;
  t.id = row.get<std::int64_t>("id");
  t.nom = row.get<std::string>("nom");
  t.sport = row.get<std::string>("sport");
  t.date_creation = row.get<datetime::DateTime>("date_creation");
  t.date_debut = row.get<std::optional<datetime::DateTime>>("date_debut");
  t.date_fin = row.get<std::optional<datetime::DateTime>>("date_fin");
  t.statut = row.get<StatutTournoi>("statut");
  t.nb_rondes = row.get<std::int32_t>("nb_rondes");
  t.nb_joueurs_par_equipe = row.get<std::int32_t>("nb_joueurs_par_equipe");
  t.nb_terrains = row.get<std::int32_t>("nb_terrains");
  t.points_victoire = row.get<std::int32_t>("points_victoire");
  t.points_defaite = row.get<std::int32_t>("points_defaite");
  t.points_bye = row.get<std::int32_t>("points_bye");
  return t;
}

json::Value Tournoi::to_value() const {
  return write<json::Value>(*this);
}

json::Ordered Tournoi::to_ordered() const {
  return write<json::Ordered>(*this);
}

// The status is not checked; whatever the caller passes is sent with the field-order body.
JsonResponse Tournoi::into_response(unsigned status) const {
  return {status, json::dump(to_ordered())};
}

}  // namespace models::tournoi
