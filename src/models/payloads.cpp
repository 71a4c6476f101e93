/*
 * Reads each request body into its record with json::read_struct, driven by a static table per
 * record. Each FieldSpec pairs a JSON key, a flag set only on the std::optional members, and a
 * reader that parses one value into one member of the record passed as void*. read<R> builds the
 * record, hands it to read_struct and returns it, so whatever read_struct throws reaches the
 * caller of from_json. The debug() methods print the records in the one-line `Name { field: value
 * }` form.
 */
#include "models/payloads.hpp"

#include <array>

#include <fmt/format.h>

#include "json/writer.hpp"

namespace models::payloads {

namespace {

using json::FieldSpec;
using json::Parser;
using json::StructSpec;

// Field readers: each reads one kind of value into a member of the record.
template <class R, std::string R::*Member>
void text(Parser& p, void* record) {
  // A member pointer as template argument yields one plain function per field, matching the
  // function pointer a FieldSpec holds; record is the R that read<R> passed in.
  static_cast<R*>(record)->*Member = p.read_string();
}
template <class R, std::optional<std::string> R::*Member>
void optional_text(Parser& p, void* record) {
  // When this reader does not run, the member keeps the empty state that read<R> gave it.
  static_cast<R*>(record)->*Member = p.read_string();
}
template <class R, std::int32_t R::*Member>
void i32(Parser& p, void* record) {
  static_cast<R*>(record)->*Member = p.read_i32();
}
template <class R, std::optional<std::int32_t> R::*Member>
void optional_i32(Parser& p, void* record) {
  static_cast<R*>(record)->*Member = p.read_i32();
}
template <class R, std::uint32_t R::*Member>
void u32(Parser& p, void* record) {
  static_cast<R*>(record)->*Member = p.read_u32();
}
template <class R, std::vector<std::uint32_t> R::*Member>
void u32_list(Parser& p, void* record) {
  static_cast<R*>(record)->*Member = p.read_u32_list();
}

template <class R>
R read(std::string_view body, const StructSpec& layout) {
  // Value-initialised, so untouched members keep their defaults: empty strings and optionals,
  // zeros, and Classement for the mode.
  R record{};
  // &record is the void* that every field reader casts back to R.
  json::read_struct(body, layout, &record);
  return record;
}

// Debug forms: `Name { field: value, ... }`.
std::string debug_value(const std::string& value) {
  // Strings print quoted, as json::debug_string writes them, matching the enum error messages.
  return json::debug_string(value);
}
std::string debug_value(std::int32_t value) {
  return std::to_string(value);
}
template <class T>
std::string debug_value(const std::optional<T>& value) {
  // None stands for an absent value; a present one is wrapped, so 3 prints Some(3).
  if (!value) return "None";
  return "Some(" + debug_value(*value) + ")";
}

}  // namespace

NouveauTournoi NouveauTournoi::from_json(std::string_view body) {
  using R = NouveauTournoi;
  // Eight entries for eight members; the second layout text also says 8, so the two change
  // together.
  static constexpr std::array<FieldSpec, 8> fields{{
      {"nom", false, &text<R, &R::nom>},
      {"sport", true, &optional_text<R, &R::sport>},
      {"nb_joueurs_par_equipe", true, &optional_i32<R, &R::nb_joueurs_par_equipe>},
      {"nb_rondes", true, &optional_i32<R, &R::nb_rondes>},
      {"nb_terrains", true, &optional_i32<R, &R::nb_terrains>},
      {"points_victoire", true, &optional_i32<R, &R::points_victoire>},
      {"points_defaite", true, &optional_i32<R, &R::points_defaite>},
      {"points_bye", true, &optional_i32<R, &R::points_bye>},
  }};
  static constexpr StructSpec layout{"struct NouveauTournoi",
                                     "struct NouveauTournoi with 8 elements", fields};
  return read<R>(body, layout);
}

// Every member goes through debug_value, so nom prints quoted and each optional prints as None or
// Some(...).
std::string NouveauTournoi::debug() const {
  return fmt::format(
      "NouveauTournoi {{ nom: {}, sport: {}, nb_joueurs_par_equipe: {}, nb_rondes: {}, "
      "nb_terrains: {}, points_victoire: {}, points_defaite: {}, points_bye: {} }}",
      debug_value(nom), debug_value(sport), debug_value(nb_joueurs_par_equipe),
      debug_value(nb_rondes), debug_value(nb_terrains), debug_value(points_victoire),
      debug_value(points_defaite), debug_value(points_bye));
}

NouvelleEquipe NouvelleEquipe::from_json(std::string_view body) {
  using R = NouvelleEquipe;
  // One required entry; the layout texts name the record and its single element.
  static constexpr std::array<FieldSpec, 1> fields{{{"nom", false, &text<R, &R::nom>}}};
  static constexpr StructSpec layout{"struct NouvelleEquipe",
                                     "struct NouvelleEquipe with 1 element", fields};
  return read<R>(body, layout);
}

std::string NouvelleEquipe::debug() const {
  return fmt::format("NouvelleEquipe {{ nom: {} }}", debug_value(nom));
}

ModifierEquipePayload ModifierEquipePayload::from_json(std::string_view body) {
  using R = ModifierEquipePayload;
  static constexpr std::array<FieldSpec, 1> fields{{{"nom", false, &text<R, &R::nom>}}};
  // Same shape as NouvelleEquipe, kept separate so each record reads under its own names.
  static constexpr StructSpec layout{"struct ModifierEquipePayload",
                                     "struct ModifierEquipePayload with 1 element", fields};
  return read<R>(body, layout);
}

std::string ModifierEquipePayload::debug() const {
  return fmt::format("ModifierEquipePayload {{ nom: {} }}", debug_value(nom));
}

NouveauJoueur NouveauJoueur::from_json(std::string_view body) {
  using R = NouveauJoueur;
  static constexpr std::array<FieldSpec, 2> fields{{
      {"prenom", false, &text<R, &R::prenom>},
      {"nom", false, &text<R, &R::nom>},
  }};
  static constexpr StructSpec layout{"struct NouveauJoueur", "struct NouveauJoueur with 2 elements",
                                     fields};
  return read<R>(body, layout);
}

std::string NouveauJoueur::debug() const {
  return fmt::format("NouveauJoueur {{ prenom: {}, nom: {} }}", debug_value(prenom),
                     debug_value(nom));
}

SaisieScore SaisieScore::from_json(std::string_view body) {
  using R = SaisieScore;
  static constexpr std::array<FieldSpec, 2> fields{{
      {"score_equipe_1", false, &i32<R, &R::score_equipe_1>},
      {"score_equipe_2", false, &i32<R, &R::score_equipe_2>},
  }};
  static constexpr StructSpec layout{"struct SaisieScore", "struct SaisieScore with 2 elements",
                                     fields};
  return read<R>(body, layout);
}

std::string SaisieScore::debug() const {
  // The two scores are plain ints, so fmt prints them directly: 25 and 23 give score_equipe_1: 25,
  // score_equipe_2: 23.
  return fmt::format("SaisieScore {{ score_equipe_1: {}, score_equipe_2: {} }}", score_equipe_1,
                     score_equipe_2);
}

LogFrontend LogFrontend::from_json(std::string_view body) {
  using R = LogFrontend;
  // Three required strings; level is taken as text here, not matched against a set of levels.
  static constexpr std::array<FieldSpec, 3> fields{{
      {"level", false, &text<R, &R::level>},
      {"module", false, &text<R, &R::module>},
      {"message", false, &text<R, &R::message>},
  }};
  static constexpr StructSpec layout{"struct LogFrontend", "struct LogFrontend with 3 elements",
                                     fields};
  return read<R>(body, layout);
}

CreerPhaseFinaleRequest CreerPhaseFinaleRequest::from_json(std::string_view body) {
  using R = CreerPhaseFinaleRequest;
  // Both fields are required. The enum field needs its own reader, written as a captureless
  // lambda, which still converts to the function pointer.
  static constexpr std::array<FieldSpec, 2> fields{{
      {"nb_qualifies_haut", false, &u32<R, &R::nb_qualifies_haut>},
      {"mode_appariement", false,
       [](Parser& p, void* record) {
         // The result of read_unit_variant is cast straight to ModeAppariement, so the texts must
         // stay in the enum's order.
         const auto& texts = EnumTexts<phase_finale::ModeAppariement>::texts;
         static_cast<R*>(record)->mode_appariement =
             static_cast<phase_finale::ModeAppariement>(p.read_unit_variant(texts));
       }},
  }};
  static constexpr StructSpec layout{"struct CreerPhaseFinaleRequest",
                                     "struct CreerPhaseFinaleRequest with 2 elements", fields};
  return read<R>(body, layout);
}

SaisirScoreEliminatoireRequest SaisirScoreEliminatoireRequest::from_json(std::string_view body) {
  using R = SaisirScoreEliminatoireRequest;
  // Each side's set scores are read as a list of unsigned values; the lengths of the two lists are
  // not compared here.
  static constexpr std::array<FieldSpec, 2> fields{{
      {"score_sets_equipe_1", false, &u32_list<R, &R::score_sets_equipe_1>},
      {"score_sets_equipe_2", false, &u32_list<R, &R::score_sets_equipe_2>},
  }};
  static constexpr StructSpec layout{"struct SaisirScoreEliminatoireRequest",
                                     "struct SaisirScoreEliminatoireRequest with 2 elements",
                                     fields};
  return read<R>(body, layout);
}

}  // namespace models::payloads
