/*
 * Builds the JSON bodies of the final phase's requests and rewrites a bracket view so that two
 * tournaments seeded alike compare equal. normaliser removes ids and the creation date, and
 * replaces each team id in a match by that team's position in the given ranking.
 */
#include "support/phase_finale.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace test_support {

std::string creation(std::uint32_t nb_qualifies_haut, std::string_view mode) {
  // Braces are doubled because fmt treats single braces as fields.
  return fmt::format(R"({{"nb_qualifies_haut":{},"mode_appariement":"{}"}})", nb_qualifies_haut,
                     mode);
}

std::string sets(const std::vector<std::uint32_t>& l1, const std::vector<std::uint32_t>& l2) {
  // fmt::join writes the values with commas between them; an empty vector gives [].
  return fmt::format(R"({{"score_sets_equipe_1":[{}],"score_sets_equipe_2":[{}]}})",
                     fmt::join(l1, ","), fmt::join(l2, ","));
}

nlohmann::json normaliser(nlohmann::json vue, const std::vector<std::int64_t>& classement) {
  // A null id stays null, an id found at index i becomes "rang i+1" (ranking {42, 7}: id 7 gives
  // "rang 2"), any other id becomes "inconnue".
  auto rang = [&](const nlohmann::json& id) -> nlohmann::json {
    if (id.is_null()) return nullptr;
    for (std::size_t i = 0; i < classement.size(); ++i) {
      if (classement[i] == id.get<std::int64_t>()) return fmt::format("rang {}", i + 1);
    }
    return "inconnue";
  };
  vue["phase"].erase("id");
  vue["phase"].erase("id_tournoi");
  vue["phase"].erase("date_creation");
  for (const char* groupe : {"haut", "bas"}) {
    for (auto& entree : vue[groupe]["tours"]) {
      entree["tour"].erase("id");
      entree["tour"].erase("id_phase_finale");
      for (auto& m : entree["matchs"]) {
        m.erase("id");
        m.erase("id_tour");
        for (const char* cle : {"id_equipe_1", "id_equipe_2", "gagnant_id"}) m[cle] = rang(m[cle]);
      }
    }
  }
  return vue;
}

}  // namespace test_support
