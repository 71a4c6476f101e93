#pragma once

// The status enums' text forms, shared by all of them.
//
// Every variant has exactly one text, the same in the database, in JSON and in messages
// (display form); its variant name is its debug form. Reading a stored text back is exact and
// case-sensitive: NULL reads as the empty text, a text that names no variant fails with
// "invalid value \"x\" for enum StatutRonde", and a stored number or BLOB is a type mismatch
// naming the enum's type path. Writing never fails.
//
// An enum joins by specialising EnumTexts:
//   template <> struct models::EnumTexts<models::ronde::StatutRonde> {
//     static constexpr std::string_view type_path = "korvane::models::ronde::StatutRonde";
//     static constexpr std::string_view short_name = "StatutRonde";
//     static constexpr std::array<std::string_view, 3> texts{"en_attente", "en_cours", "terminee"};
//     static constexpr std::array<std::string_view, 3> names{"EnAttente", "EnCours", "Terminee"};
//   };

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sql/row.hpp"

namespace models {

template <class E>
struct EnumTexts;

template <class E>
concept TextEnum = requires {
  EnumTexts<E>::texts;
  EnumTexts<E>::names;
  EnumTexts<E>::type_path;
  EnumTexts<E>::short_name;
};

// The variant's text ("en_cours"): display, JSON and stored form.
template <TextEnum E>
constexpr std::string_view text(E value) noexcept {
  return EnumTexts<E>::texts[static_cast<std::size_t>(value)];
}

// The variant's name ("EnCours"): debug form.
template <TextEnum E>
constexpr std::string_view debug_name(E value) noexcept {
  return EnumTexts<E>::names[static_cast<std::size_t>(value)];
}

// The variant's text as a new string (to bind it as a statement parameter).
template <TextEnum E>
std::string to_string(E value) {
  return std::string(text(value));
}

// The variant whose text equals `stored` byte for byte, or nothing.
template <TextEnum E>
constexpr std::optional<E> from_text(std::string_view stored) noexcept {
  const auto& texts = EnumTexts<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == stored) return static_cast<E>(i);
  }
  return std::nullopt;
}

namespace detail {
// "invalid value \"terminee\" for enum StatutTournoi"
std::string invalid_enum_value(std::string_view stored, std::string_view short_name);
// Decodes a stored column value as the variant texts of an enum.
std::size_t decode_enum_column(const sql::ColumnValue& value, std::string_view type_path,
                               std::string_view short_name, const std::string_view* texts,
                               std::size_t count);
}  // namespace detail

}  // namespace models

template <models::TextEnum E>
struct sql::ColumnDecoder<E> {
  static E decode(const ColumnValue& value) {
    const auto& texts = models::EnumTexts<E>::texts;
    return static_cast<E>(models::detail::decode_enum_column(value, models::EnumTexts<E>::type_path,
                                                             models::EnumTexts<E>::short_name,
                                                             texts.data(), texts.size()));
  }
};

// JSON value: the variant's text.
template <models::TextEnum E>
struct nlohmann::adl_serializer<E> {
  template <class Json>
  static void to_json(Json& j, E value) {
    j = std::string(models::text(value));
  }
};

// Display form: the text, unchanged ("{}" in French messages). A width, fill or other format option
// is accepted and ignored, so that a status always reads exactly as stored.
template <models::TextEnum E>
struct fmt::formatter<E> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class FormatContext>
  auto format(E value, FormatContext& ctx) const {
    const std::string_view shown = models::text(value);
    return std::copy(shown.begin(), shown.end(), ctx.out());
  }
};
