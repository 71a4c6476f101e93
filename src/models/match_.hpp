#pragma once

// A match of a Swiss round (table matchs) and the two joined views of matches: with the
// teams' names (every reply about matches) and from one team's side (a team's history).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "models/datetime.hpp"
#include "models/enum_text.hpp"
#include "sql/row.hpp"

namespace models::match_ {

// A bye is a match without a second team; it is never scored.
enum class StatutMatch : std::uint8_t { EnAttente, Termine, Bye };

// Inserts the member "statut" with the status text into an object assembled key by key.
void serialize(json::Value& object, StatutMatch statut);

// A row of matchs. It has no JSON form: replies show MatchAvecEquipes.
struct Match {
  std::int64_t id = 0;
  std::int64_t id_ronde = 0;
  std::int64_t id_equipe_1 = 0;
  std::optional<std::int64_t> id_equipe_2;  // absent for a bye
  std::optional<std::int32_t> score_equipe_1;
  std::optional<std::int32_t> score_equipe_2;
  StatutMatch statut = StatutMatch::EnAttente;
  std::optional<datetime::DateTime> date_resultat;
  std::optional<std::int64_t> arbitre_equipe_id;
  std::optional<std::int64_t> id_tour;  // absent for a bye
  std::optional<std::int32_t> terrain_numero;

  static Match from_row(const sql::Row& row);

  friend bool operator==(const Match&, const Match&) = default;
};

// A match with both team names and the number of its wave.
struct MatchAvecEquipes {
  std::int64_t id = 0;
  std::int64_t id_ronde = 0;
  std::int64_t id_equipe_1 = 0;
  std::string nom_equipe_1;
  std::optional<std::int64_t> id_equipe_2;
  std::optional<std::string> nom_equipe_2;
  std::optional<std::int32_t> score_equipe_1;
  std::optional<std::int32_t> score_equipe_2;
  StatutMatch statut = StatutMatch::EnAttente;
  std::optional<std::int64_t> arbitre_equipe_id;
  std::optional<std::int64_t> id_tour;
  std::optional<std::int32_t> tour_numero;
  std::optional<std::int32_t> terrain_numero;

  static MatchAvecEquipes from_row(const sql::Row& row);
  // Sorted-key form (the only one).
  json::Value to_value() const;
  // A list as a JSON array in list order.
  static json::Value to_value(const std::vector<MatchAvecEquipes>& matchs);

  friend bool operator==(const MatchAvecEquipes&, const MatchAvecEquipes&) = default;
};

// One match of a team seen from that team's side, as the history query reads it.
struct LigneHistorique {
  std::int64_t id = 0;
  std::int64_t id_ronde = 0;
  std::int32_t ronde_numero = 0;
  std::optional<std::int64_t> id_adversaire;  // absent for a bye
  std::optional<std::string> nom_adversaire;  // absent for a bye
  std::optional<std::int32_t> score_equipe;
  std::optional<std::int32_t> score_adversaire;
  StatutMatch statut = StatutMatch::EnAttente;

  static LigneHistorique from_row(const sql::Row& row);

  friend bool operator==(const LigneHistorique&, const LigneHistorique&) = default;
};

// A history line with its outcome for the team: "victoire", "defaite", "bye", "en_attente"
// or "inconnu" (the rule that chooses it is the repository's).
struct MatchHistorique {
  std::int64_t id = 0;
  std::int64_t id_ronde = 0;
  std::int32_t ronde_numero = 0;
  std::optional<std::int64_t> id_adversaire;
  std::optional<std::string> nom_adversaire;
  std::optional<std::int32_t> score_equipe;
  std::optional<std::int32_t> score_adversaire;
  StatutMatch statut = StatutMatch::EnAttente;
  std::string resultat;

  static MatchHistorique from_ligne(LigneHistorique ligne, std::string resultat);
  // Sorted-key form (the only one).
  json::Value to_value() const;

  friend bool operator==(const MatchHistorique&, const MatchHistorique&) = default;
};

}  // namespace models::match_

template <>
struct models::EnumTexts<models::match_::StatutMatch> {
  static constexpr std::string_view type_path = "korvane::models::match_::StatutMatch";
  static constexpr std::string_view short_name = "StatutMatch";
  static constexpr std::array<std::string_view, 3> texts{"en_attente", "termine", "bye"};
  static constexpr std::array<std::string_view, 3> names{"EnAttente", "Termine", "Bye"};
};
