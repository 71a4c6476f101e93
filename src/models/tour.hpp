#pragma once

// A wave of a round (table tours): the matches played side by side on the courts.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/writer.hpp"
#include "models/datetime.hpp"
#include "models/enum_text.hpp"
#include "sql/row.hpp"

namespace models::tour {

enum class StatutTour : std::uint8_t { EnAttente, EnCours, Terminee };

struct Tour {
  std::int64_t id = 0;
  std::int64_t id_ronde = 0;
  std::int32_t numero = 0;
  StatutTour statut = StatutTour::EnAttente;
  std::optional<datetime::DateTime> date_debut;
  std::optional<datetime::DateTime> date_fin;

  static Tour from_row(const sql::Row& row);
  // Sorted-key form; the wave has no field-order form.
  json::Value to_value() const;

  friend bool operator==(const Tour&, const Tour&) = default;
};

}  // namespace models::tour

template <>
struct models::EnumTexts<models::tour::StatutTour> {
  static constexpr std::string_view type_path = "korvane::models::tour::StatutTour";
  static constexpr std::string_view short_name = "StatutTour";
  static constexpr std::array<std::string_view, 3> texts{"en_attente", "en_cours", "terminee"};
  static constexpr std::array<std::string_view, 3> names{"EnAttente", "EnCours", "Terminee"};
};
