#pragma once

// A tournament (table tournois) and its lifecycle status.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "models/datetime.hpp"
#include "models/enum_text.hpp"
#include "models/response.hpp"
#include "sql/row.hpp"

namespace models::tournoi {

// configuration -> inscription -> en_cours -> archive.
enum class StatutTournoi : std::uint8_t { Configuration, Inscription, EnCours, Archive };

struct Tournoi {
  std::int64_t id = 0;
  std::string nom;
  std::string sport;
  datetime::DateTime date_creation;
  std::optional<datetime::DateTime> date_debut;
  std::optional<datetime::DateTime> date_fin;
  StatutTournoi statut = StatutTournoi::Configuration;
  std::int32_t nb_rondes = 0;
  std::int32_t nb_joueurs_par_equipe = 0;
  std::int32_t nb_terrains = 0;
  std::int32_t points_victoire = 0;
  std::int32_t points_defaite = 0;
  std::int32_t points_bye = 0;

  // Reads the columns of the same names; throws sql::Error.
  static Tournoi from_row(const sql::Row& row);
  // Sorted-key form (inside replies).
  json::Value to_value() const;
  // Field-order form (the whole reply).
  json::Ordered to_ordered() const;
  // The field-order form as an answer, status 200 unless given.
  JsonResponse into_response(unsigned status = 200) const;

  friend bool operator==(const Tournoi&, const Tournoi&) = default;
};

}  // namespace models::tournoi

template <>
struct models::EnumTexts<models::tournoi::StatutTournoi> {
  static constexpr std::string_view type_path = "korvane::models::tournoi::StatutTournoi";
  static constexpr std::string_view short_name = "StatutTournoi";
  static constexpr std::array<std::string_view, 4> texts{"configuration", "inscription", "en_cours",
                                                         "archive"};
  static constexpr std::array<std::string_view, 4> names{"Configuration", "Inscription", "EnCours",
                                                         "Archive"};
};
