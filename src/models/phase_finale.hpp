#pragma once

// The knockout stage after the Swiss rounds: the phase (table phases_finales), its knockout
// rounds (tours_eliminatoires) and their matches (matchs_eliminatoires), and the bracket view
// the final-phase code assembles from them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/writer.hpp"
#include "models/app_error.hpp"
#include "models/enum_text.hpp"
#include "models/response.hpp"
#include "sql/row.hpp"

namespace models::phase_finale {

// The status of the phase and of each of its knockout rounds.
enum class StatutPhaseFinale : std::uint8_t { EnAttente, EnCours, Terminee };
enum class StatutMatchEliminatoire : std::uint8_t { EnAttente, Termine };
// How the first knockout round is paired: by standing or at random.
enum class ModeAppariement : std::uint8_t { Classement, Aleatoire };
// The upper ("haut") or lower ("bas") bracket.
enum class GroupeBracket : std::uint8_t { Haut, Bas };

// Insert the member "statut" with the status text into the object being assembled.
void serialize(json::Value& object, StatutPhaseFinale statut);
void serialize(json::Ordered& object, StatutPhaseFinale statut);

struct PhaseFinale {
  std::int64_t id = 0;
  std::int64_t id_tournoi = 0;
  StatutPhaseFinale statut = StatutPhaseFinale::EnAttente;
  std::int64_t nb_qualifies_haut = 0;
  ModeAppariement mode_appariement = ModeAppariement::Classement;
  // As SQLite stores it ("2024-05-01 10:00:00"), never parsed, shown with its blank.
  std::string date_creation;

  // Reads the first row of a query that yields at most one: nothing when `row` is null (the
  // query yielded no row). Throws sql::Error.
  static std::optional<PhaseFinale> from_row(const sql::Row* row);
  static PhaseFinale from_row(const sql::Row& row);
  json::Value to_value() const;
  json::Ordered to_ordered() const;

  friend bool operator==(const PhaseFinale&, const PhaseFinale&) = default;
};

struct TourEliminatoire {
  std::int64_t id = 0;
  std::int64_t id_phase_finale = 0;
  GroupeBracket groupe = GroupeBracket::Haut;
  std::int32_t numero = 0;  // from 1 within its bracket
  std::string nom;
  StatutPhaseFinale statut = StatutPhaseFinale::EnAttente;
  std::int32_t nb_terrains = 0;

  static TourEliminatoire from_row(const sql::Row& row);
  json::Value to_value() const;
  json::Ordered to_ordered() const;

  friend bool operator==(const TourEliminatoire&, const TourEliminatoire&) = default;
};

struct MatchEliminatoire {
  std::int64_t id = 0;
  std::int64_t id_tour = 0;
  std::optional<std::int64_t> id_equipe_1;  // absent while not yet known
  std::optional<std::int64_t> id_equipe_2;  // absent while not yet known, and for a bye
  std::optional<std::int32_t> terrain_numero;
  std::int32_t position_bracket = 0;  // 0-based within its round
  bool est_bye = false;
  std::optional<std::int64_t> gagnant_id;
  // Set scores as stored: the text of a JSON array of integers ("[25,22,15]"), written to
  // JSON as a string, not as an array.
  std::optional<std::string> score_sets_equipe_1;
  std::optional<std::string> score_sets_equipe_2;
  StatutMatchEliminatoire statut = StatutMatchEliminatoire::EnAttente;

  static MatchEliminatoire from_row(const sql::Row& row);
  json::Value to_value() const;
  json::Ordered to_ordered() const;

  friend bool operator==(const MatchEliminatoire&, const MatchEliminatoire&) = default;
};

struct TourEliminatoireAvecMatchs {
  TourEliminatoire tour;
  std::vector<MatchEliminatoire> matchs;

  json::Ordered to_ordered() const;
  friend bool operator==(const TourEliminatoireAvecMatchs&,
                         const TourEliminatoireAvecMatchs&) = default;
};

struct GroupeAvecTours {
  std::vector<TourEliminatoireAvecMatchs> tours;

  json::Ordered to_ordered() const;
  friend bool operator==(const GroupeAvecTours&, const GroupeAvecTours&) = default;
};

// The bracket view of one phase, written in field order at every level.
struct PhaseFinaleAvecBracket {
  PhaseFinale phase;
  GroupeAvecTours haut;
  GroupeAvecTours bas;

  json::Ordered to_ordered() const;
  // 200 with the view, or the error's own answer.
  static JsonResponse into_response(const std::variant<PhaseFinaleAvecBracket, AppError>& result);
  JsonResponse into_response() const;

  friend bool operator==(const PhaseFinaleAvecBracket&, const PhaseFinaleAvecBracket&) = default;
};

}  // namespace models::phase_finale

template <>
struct models::EnumTexts<models::phase_finale::StatutPhaseFinale> {
  static constexpr std::string_view type_path = "korvane::models::phase_finale::StatutPhaseFinale";
  static constexpr std::string_view short_name = "StatutPhaseFinale";
  static constexpr std::array<std::string_view, 3> texts{"en_attente", "en_cours", "terminee"};
  static constexpr std::array<std::string_view, 3> names{"EnAttente", "EnCours", "Terminee"};
};

template <>
struct models::EnumTexts<models::phase_finale::StatutMatchEliminatoire> {
  static constexpr std::string_view type_path =
      "korvane::models::phase_finale::StatutMatchEliminatoire";
  static constexpr std::string_view short_name = "StatutMatchEliminatoire";
  static constexpr std::array<std::string_view, 2> texts{"en_attente", "termine"};
  static constexpr std::array<std::string_view, 2> names{"EnAttente", "Termine"};
};

template <>
struct models::EnumTexts<models::phase_finale::ModeAppariement> {
  static constexpr std::string_view type_path = "korvane::models::phase_finale::ModeAppariement";
  static constexpr std::string_view short_name = "ModeAppariement";
  static constexpr std::array<std::string_view, 2> texts{"classement", "aleatoire"};
  static constexpr std::array<std::string_view, 2> names{"Classement", "Aleatoire"};
};

template <>
struct models::EnumTexts<models::phase_finale::GroupeBracket> {
  static constexpr std::string_view type_path = "korvane::models::phase_finale::GroupeBracket";
  static constexpr std::string_view short_name = "GroupeBracket";
  static constexpr std::array<std::string_view, 2> texts{"haut", "bas"};
  static constexpr std::array<std::string_view, 2> names{"Haut", "Bas"};
};
