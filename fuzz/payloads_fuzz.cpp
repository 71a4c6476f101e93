// Fuzzes the request payload reader: the first byte picks the payload, the rest is the body.
// Besides crashes and sanitizer reports it checks what the reader promises: a refusal is one
// of the two classes with a positioned text, and an accepted body gives a record that, written
// back as JSON, reads as the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "models/payloads.hpp"

namespace {

using namespace models::payloads;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_refusal(const json::PayloadError& e) {
  check(e.status() == 400 || e.status() == 422);
  check(e.text.find(" at line ") != std::string::npos);
  check(e.body().size() > e.text.size());
}

std::string quoted(const std::string& s) {
  return json::quote(s);
}

template <class T>
std::string optional_int(const std::optional<T>& v) {
  return v ? std::to_string(*v) : "null";
}

std::string optional_text(const std::optional<std::string>& v) {
  return v ? quoted(*v) : "null";
}

std::string list(const std::vector<std::uint32_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ",";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

// Decodes, then re-encodes an accepted record and checks that it reads back the same.
template <class T, class Encode>
void round_trip(std::string_view body, Encode encode) {
  T first;
  try {
    first = T::from_json(body);
  } catch (const json::PayloadError& e) {
    check_refusal(e);
    return;
  }
  const std::string again = encode(first);
  try {
    check(T::from_json(again) == first);
  } catch (const json::PayloadError&) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      round_trip<NouveauTournoi>(body, [](const NouveauTournoi& t) {
        (void)t.debug();
        return "{\"nom\":" + quoted(t.nom) + ",\"sport\":" + optional_text(t.sport) +
               ",\"nb_joueurs_par_equipe\":" + optional_int(t.nb_joueurs_par_equipe) +
               ",\"nb_rondes\":" + optional_int(t.nb_rondes) +
               ",\"nb_terrains\":" + optional_int(t.nb_terrains) +
               ",\"points_victoire\":" + optional_int(t.points_victoire) +
               ",\"points_defaite\":" + optional_int(t.points_defaite) +
               ",\"points_bye\":" + optional_int(t.points_bye) + "}";
      });
      break;
    case 1:
      round_trip<NouvelleEquipe>(body, [](const NouvelleEquipe& e) {
        (void)e.debug();
        return "[" + quoted(e.nom) + "]";
      });
      break;
    case 2:
      round_trip<ModifierEquipePayload>(body, [](const ModifierEquipePayload& e) {
        (void)e.debug();
        return "{\"nom\":" + quoted(e.nom) + "}";
      });
      break;
    case 3:
      round_trip<NouveauJoueur>(body, [](const NouveauJoueur& j) {
        (void)j.debug();
        return "{\"nom\":" + quoted(j.nom) + ",\"prenom\":" + quoted(j.prenom) + "}";
      });
      break;
    case 4:
      round_trip<SaisieScore>(body, [](const SaisieScore& s) {
        (void)s.debug();
        return "[" + std::to_string(s.score_equipe_1) + "," + std::to_string(s.score_equipe_2) +
               "]";
      });
      break;
    case 5:
      round_trip<LogFrontend>(body, [](const LogFrontend& l) {
        return "{\"level\":" + quoted(l.level) + ",\"module\":" + quoted(l.module) +
               ",\"message\":" + quoted(l.message) + "}";
      });
      break;
    case 6:
      round_trip<CreerPhaseFinaleRequest>(body, [](const CreerPhaseFinaleRequest& c) {
        return "{\"mode_appariement\":\"" + std::string(models::text(c.mode_appariement)) +
               "\",\"nb_qualifies_haut\":" + std::to_string(c.nb_qualifies_haut) + "}";
      });
      break;
    default:
      round_trip<SaisirScoreEliminatoireRequest>(body, [](const SaisirScoreEliminatoireRequest& s) {
        return "{\"score_sets_equipe_1\":" + list(s.score_sets_equipe_1) +
               ",\"score_sets_equipe_2\":" + list(s.score_sets_equipe_2) + "}";
      });
      break;
  }
  // The debug notation of any bytes, UTF-8 or not.
  (void)json::debug_string(body);
  return 0;
}
