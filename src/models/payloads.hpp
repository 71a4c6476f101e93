#pragma once

// The request bodies of the REST interface, each read by `X::from_json(body)` (or
// `json::decode<X>(body)`), which throws json::PayloadError: a syntax fault (400, "Failed to
// parse the request body as JSON: {}") or a data fault (422, "Failed to deserialize the JSON
// body into the target type: {}"). The content-type (415) and size (413) checks come first and
// are the HTTP frame's.
//
// debug() gives the one-line form recorded as the `payload` field of the endpoints' spans:
//   SaisieScore { score_equipe_1: 25, score_equipe_2: 23 }

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/payload_reader.hpp"
#include "models/phase_finale.hpp"

namespace models::payloads {

struct NouveauTournoi {
  std::string nom;
  std::optional<std::string> sport;
  std::optional<std::int32_t> nb_joueurs_par_equipe;
  std::optional<std::int32_t> nb_rondes;
  std::optional<std::int32_t> nb_terrains;
  std::optional<std::int32_t> points_victoire;
  std::optional<std::int32_t> points_defaite;
  std::optional<std::int32_t> points_bye;

  static NouveauTournoi from_json(std::string_view body);
  std::string debug() const;
  friend bool operator==(const NouveauTournoi&, const NouveauTournoi&) = default;
};

struct NouvelleEquipe {
  std::string nom;

  static NouvelleEquipe from_json(std::string_view body);
  std::string debug() const;
  friend bool operator==(const NouvelleEquipe&, const NouvelleEquipe&) = default;
};

struct ModifierEquipePayload {
  std::string nom;

  static ModifierEquipePayload from_json(std::string_view body);
  std::string debug() const;
  friend bool operator==(const ModifierEquipePayload&, const ModifierEquipePayload&) = default;
};

struct NouveauJoueur {
  std::string prenom;
  std::string nom;

  static NouveauJoueur from_json(std::string_view body);
  std::string debug() const;
  friend bool operator==(const NouveauJoueur&, const NouveauJoueur&) = default;
};

struct SaisieScore {
  std::int32_t score_equipe_1 = 0;
  std::int32_t score_equipe_2 = 0;

  static SaisieScore from_json(std::string_view body);
  std::string debug() const;
  friend bool operator==(const SaisieScore&, const SaisieScore&) = default;
};

// A browser's own log entry.
struct LogFrontend {
  std::string level;
  std::string module;
  std::string message;

  static LogFrontend from_json(std::string_view body);
  friend bool operator==(const LogFrontend&, const LogFrontend&) = default;
};

struct CreerPhaseFinaleRequest {
  std::uint32_t nb_qualifies_haut = 0;
  phase_finale::ModeAppariement mode_appariement = phase_finale::ModeAppariement::Classement;

  static CreerPhaseFinaleRequest from_json(std::string_view body);
  friend bool operator==(const CreerPhaseFinaleRequest&, const CreerPhaseFinaleRequest&) = default;
};

struct SaisirScoreEliminatoireRequest {
  std::vector<std::uint32_t> score_sets_equipe_1;
  std::vector<std::uint32_t> score_sets_equipe_2;

  static SaisirScoreEliminatoireRequest from_json(std::string_view body);
  friend bool operator==(const SaisirScoreEliminatoireRequest&,
                         const SaisirScoreEliminatoireRequest&) = default;
};

}  // namespace models::payloads
