#pragma once

// A Swiss round of a tournament (table rondes).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/writer.hpp"
#include "models/datetime.hpp"
#include "models/enum_text.hpp"
#include "sql/row.hpp"

namespace models::ronde {

enum class StatutRonde : std::uint8_t { EnAttente, EnCours, Terminee };

struct Ronde {
  std::int64_t id = 0;
  std::int64_t id_tournoi = 0;
  std::int32_t numero = 0;
  StatutRonde statut = StatutRonde::EnAttente;
  std::optional<datetime::DateTime> date_debut;
  std::optional<datetime::DateTime> date_fin;
  // Total length of the finished pauses.
  std::int64_t duree_pause_secondes = 0;
  // Start of the pause in progress; absent when the round is not paused.
  std::optional<datetime::DateTime> pause_debut;

  static Ronde from_row(const sql::Row& row);
  // Sorted-key form; the round has no field-order form.
  json::Value to_value() const;

  friend bool operator==(const Ronde&, const Ronde&) = default;
};

}  // namespace models::ronde

template <>
struct models::EnumTexts<models::ronde::StatutRonde> {
  static constexpr std::string_view type_path = "korvane::models::ronde::StatutRonde";
  static constexpr std::string_view short_name = "StatutRonde";
  static constexpr std::array<std::string_view, 3> texts{"en_attente", "en_cours", "terminee"};
  static constexpr std::array<std::string_view, 3> names{"EnAttente", "EnCours", "Terminee"};
};
