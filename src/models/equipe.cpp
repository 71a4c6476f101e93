/*
 * Reads team and player rows into records by column name and writes those records as JSON. One
 * template writer per record inserts the fields in declaration order and serves both to_value and
 * to_ordered, so the two forms always carry the same keys. into_response sends the ordered form.
 */
#include "models/equipe.hpp"

#include "models/json_fields.hpp"

namespace models::equipe {

namespace {

// With json::Value the keys come out byte-sorted; with json::Ordered they stay in this insertion
// order.
template <class J>
J write(const Equipe& e) {
  J j = J::object();
  j["id"] = e.id;
  j["id_tournoi"] = e.id_tournoi;
  j["nom"] = e.nom;
  j["points"] = e.points;
  j["nb_victoires"] = e.nb_victoires;
  j["nb_defaites"] = e.nb_defaites;
  j["nb_byes"] = e.nb_byes;
  j["buchholz"] = e.buchholz;
  j["buchholz_tronque"] = e.buchholz_tronque;
  return j;
}

template <class J>
J write(const Joueur& p) {
  J j = J::object();
  j["id"] = p.id;
  j["id_equipe"] = p.id_equipe;
  j["prenom"] = p.prenom;
  j["nom"] = p.nom;
  return j;
}

}  // namespace

Equipe Equipe::from_row(const sql::Row& row) {
  Equipe e;
  e.id = row.get<std::int64_t>("id");
  e.id_tournoi = row.get<std::int64_t>("id_tournoi");
  e.nom = row.get<std::string>("nom");
  e.points = row.get<std::int32_t>("points");
  e.nb_victoires = row.get<std::int32_t>("nb_victoires");
  e.nb_defaites = row.get<std::int32_t>("nb_defaites");
  e.nb_byes = row.get<std::int32_t>("nb_byes");
  e.buchholz = row.get<double>("buchholz");
  e.buchholz_tronque = row.get<double>("buchholz_tronque");
  return e;
}

json::Value Equipe::to_value() const {
  return write<json::Value>(*this);
}
json::Ordered Equipe::to_ordered() const {
  return write<json::Ordered>(*this);
}
// The body is the ordered dump, so a client sees keys in declaration order; the status defaults to
// 200.
JsonResponse Equipe::into_response(unsigned status) const {
  return {status, json::dump(to_ordered())};
}

// Reads only the four player columns; the team is known here only by id_equipe.
Joueur Joueur::from_row(const sql::Row& row) {
  Joueur p;
  p.id = row.get<std::int64_t>("id");
  p.id_equipe = row.get<std::int64_t>("id_equipe");
  p.prenom = row.get<std::string>("prenom");
  p.nom = row.get<std::string>("nom");
  return p;
}

json::Value Joueur::to_value() const {
  return write<json::Value>(*this);
}
json::Ordered Joueur::to_ordered() const {
  return write<json::Ordered>(*this);
}
JsonResponse Joueur::into_response(unsigned status) const {
  return {status, json::dump(to_ordered())};
}

}  // namespace models::equipe
