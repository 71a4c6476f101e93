/*
 * Maps the knockout-stage records between database rows and JSON. Each record's from_row reads its
 * columns by name from an sql::Row. One write template per record feeds both to_value (sorted-key
 * json::Value) and to_ordered (field-order json::Ordered), so the two forms always hold the same
 * keys. The bracket view nests in field order: the phase, then the haut and bas groups, each
 * listing its rounds, each round with its matches. into_response dumps that tree into a 200
 * answer, or passes through the AppError's own answer.
 */
#include "models/phase_finale.hpp"

#include "models/json_fields.hpp"

namespace models::phase_finale {

namespace {

// The member order here is the order json::Ordered keeps; json::Value sorts the same keys.
template <class J>
J write(const PhaseFinale& p) {
  J j = J::object();
  j["id"] = p.id;
  j["id_tournoi"] = p.id_tournoi;
  // The status is written through serialize, which inserts the "statut" key itself, rather than
  // being assigned as the other members are.
  serialize(j, p.statut);
  j["nb_qualifies_haut"] = p.nb_qualifies_haut;
  j["mode_appariement"] = p.mode_appariement;
  j["date_creation"] = p.date_creation;
  return j;
}

template <class J>
J write(const TourEliminatoire& t) {
  J j = J::object();
  j["id"] = t.id;
  j["id_phase_finale"] = t.id_phase_finale;
  j["groupe"] = t.groupe;
  j["numero"] = t.numero;
  j["nom"] = t.nom;
  serialize(j, t.statut);
  j["nb_terrains"] = t.nb_terrains;
  return j;
}

// Team, court, winner and score members are optional and go through detail::nullable; for a bye,
// id_equipe_2 is absent.
template <class J>
J write(const MatchEliminatoire& m) {
  using detail::nullable;
  J j = J::object();
  j["id"] = m.id;
  j["id_tour"] = m.id_tour;
  j["id_equipe_1"] = nullable<J>(m.id_equipe_1);
  j["id_equipe_2"] = nullable<J>(m.id_equipe_2);
  j["terrain_numero"] = nullable<J>(m.terrain_numero);
  j["position_bracket"] = m.position_bracket;
  j["est_bye"] = m.est_bye;
  j["gagnant_id"] = nullable<J>(m.gagnant_id);
  // The stored array text, as a string.
  j["score_sets_equipe_1"] = nullable<J>(m.score_sets_equipe_1);
  j["score_sets_equipe_2"] = nullable<J>(m.score_sets_equipe_2);
  j["statut"] = m.statut;
  return j;
}

}  // namespace

// Both overloads write the same key. Both json types need one, because write is instantiated for
// each.
void serialize(json::Value& object, StatutPhaseFinale statut) {
  object["statut"] = statut;
}
void serialize(json::Ordered& object, StatutPhaseFinale statut) {
  object["statut"] = statut;
}

// Reads the columns of the same names. Any failed read propagates from row.get as sql::Error, and
// no partial PhaseFinale is returned.
PhaseFinale PhaseFinale::from_row(const sql::Row& row) {
  PhaseFinale p;
  p.id = row.get<std::int64_t>("id");
  p.id_tournoi = row.get<std::int64_t>("id_tournoi");
  p.statut = row.get<StatutPhaseFinale>("statut");
  p.nb_qualifies_haut = row.get<std::int64_t>("nb_qualifies_haut");
  p.mode_appariement = row.get<ModeAppariement>("mode_appariement");
  p.date_creation = row.get<std::string>("date_creation");
  return p;
}

// Delegates to the reference overload, so both read the same columns.
std::optional<PhaseFinale> PhaseFinale::from_row(const sql::Row* row) {
  if (row == nullptr) return std::nullopt;
  return from_row(*row);
}

json::Value PhaseFinale::to_value() const {
  return write<json::Value>(*this);
}
json::Ordered PhaseFinale::to_ordered() const {
  return write<json::Ordered>(*this);
}

TourEliminatoire TourEliminatoire::from_row(const sql::Row& row) {
  TourEliminatoire t;
  t.id = row.get<std::int64_t>("id");
  t.id_phase_finale = row.get<std::int64_t>("id_phase_finale");
  t.groupe = row.get<GroupeBracket>("groupe");
  t.numero = row.get<std::int32_t>("numero");
  t.nom = row.get<std::string>("nom");
  t.statut = row.get<StatutPhaseFinale>("statut");
  t.nb_terrains = row.get<std::int32_t>("nb_terrains");
  return t;
}

json::Value TourEliminatoire::to_value() const {
  return write<json::Value>(*this);
}
json::Ordered TourEliminatoire::to_ordered() const {
  return write<json::Ordered>(*this);
}

// The nullable columns are read as std::optional; est_bye is read as bool.
MatchEliminatoire MatchEliminatoire::from_row(const sql::Row& row) {
  MatchEliminatoire m;
  m.id = row.get<std::int64_t>("id");
  m.id_tour = row.get<std::int64_t>("id_tour");
  m.id_equipe_1 = row.get<std::optional<std::int64_t>>("id_equipe_1");
  m.id_equipe_2 = row.get<std::optional<std::int64_t>>("id_equipe_2");
  m.terrain_numero = row.get<std::optional<std::int32_t>>("terrain_numero");
  m.position_bracket = row.get<std::int32_t>("position_bracket");
  m.est_bye = row.get<bool>("est_bye");
  m.gagnant_id = row.get<std::optional<std::int64_t>>("gagnant_id");
  m.score_sets_equipe_1 = row.get<std::optional<std::string>>("score_sets_equipe_1");
  m.score_sets_equipe_2 = row.get<std::optional<std::string>>("score_sets_equipe_2");
  m.statut = row.get<StatutMatchEliminatoire>("statut");
  return m;
}

json::Value MatchEliminatoire::to_value() const {
  return write<json::Value>(*this);
}
json::Ordered MatchEliminatoire::to_ordered() const {
  return write<json::Ordered>(*this);
}

// The round goes under "tour" and its matches under "matchs", in vector order. An empty vector
// gives an empty array.
json::Ordered TourEliminatoireAvecMatchs::to_ordered() const {
  json::Ordered j = json::Ordered::object();
  j["tour"] = tour.to_ordered();
  json::Ordered list = json::Ordered::array();
  for (const auto& m : matchs) list.push_back(m.to_ordered());
  j["matchs"] = std::move(list);
  return j;
}

// Only the rounds are written. The bracket side is known from the parent's key ("haut" or "bas").
json::Ordered GroupeAvecTours::to_ordered() const {
  json::Ordered j = json::Ordered::object();
  json::Ordered list = json::Ordered::array();
  for (const auto& t : tours) list.push_back(t.to_ordered());
  j["tours"] = std::move(list);
  return j;
}

json::Ordered PhaseFinaleAvecBracket::to_ordered() const {
  json::Ordered j = json::Ordered::object();
  j["phase"] = phase.to_ordered();
  j["haut"] = haut.to_ordered();
  j["bas"] = bas.to_ordered();
  return j;
}

// Always status 200, with the dumped field-order tree as the body.
JsonResponse PhaseFinaleAvecBracket::into_response() const {
  return {200, json::dump(to_ordered())};
}

JsonResponse PhaseFinaleAvecBracket::into_response(
    const std::variant<PhaseFinaleAvecBracket, AppError>& result) {
  // get_if yields null when the variant holds the view. In that case the std::get below is reached
  // only for the view alternative, so it cannot throw.
  if (const auto* error = std::get_if<AppError>(&result)) return error->into_response();
  return std::get<PhaseFinaleAvecBracket>(result).into_response();
}

}  // namespace models::phase_finale
