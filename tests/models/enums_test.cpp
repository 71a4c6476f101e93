/*
 * Checks the text forms of the status enums: each variant's snake_case text, its CamelCase debug
 * name, to_string, fmt output, reading back with from_text, and JSON output. It also checks the
 * member writers that add a "statut" key to a JSON object.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "models/match_.hpp"
#include "models/phase_finale.hpp"
#include "models/ronde.hpp"
#include "models/tour.hpp"
#include "models/tournoi.hpp"

namespace {

using models::match_::StatutMatch;
using models::phase_finale::GroupeBracket;
using models::phase_finale::ModeAppariement;
using models::phase_finale::StatutMatchEliminatoire;
using models::phase_finale::StatutPhaseFinale;
using models::ronde::StatutRonde;
using models::tour::StatutTour;
using models::tournoi::StatutTournoi;

// Casts 0, 1, 2… to E in turn, so the pairs have to follow the enum's underlying values. The
// closing size check ties the pair count to EnumTexts<E>::texts, so a variant left out of the list
// fails.
template <class E>
void expect_variants(std::initializer_list<std::pair<const char*, const char*>> expected) {
  std::size_t tag = 0;
  for (const auto& [text, name] : expected) {
    const auto value = static_cast<E>(tag++);
    EXPECT_EQ(models::text(value), text);
    EXPECT_EQ(models::debug_name(value), name);
    EXPECT_EQ(models::to_string(value), text);
    EXPECT_EQ(fmt::format("{}", value), text);
    EXPECT_EQ(models::from_text<E>(text), value);
    json::Value j = value;
    EXPECT_EQ(json::dump(j), std::string("\"") + text + "\"");
  }
  // Comparing sizes catches a variant that has a text but no pair in this list.
  EXPECT_EQ(models::EnumTexts<E>::texts.size(), expected.size());
}

TEST(StatusEnums, TextsNamesAndTagOrder) {
  expect_variants<StatutTournoi>({{"configuration", "Configuration"},
                                  {"inscription", "Inscription"},
                                  {"en_cours", "EnCours"},
                                  {"archive", "Archive"}});
  expect_variants<StatutRonde>(
      {{"en_attente", "EnAttente"}, {"en_cours", "EnCours"}, {"terminee", "Terminee"}});
  expect_variants<StatutTour>(
      {{"en_attente", "EnAttente"}, {"en_cours", "EnCours"}, {"terminee", "Terminee"}});
  expect_variants<StatutMatch>(
      {{"en_attente", "EnAttente"}, {"termine", "Termine"}, {"bye", "Bye"}});
  expect_variants<StatutPhaseFinale>(
      {{"en_attente", "EnAttente"}, {"en_cours", "EnCours"}, {"terminee", "Terminee"}});
  expect_variants<StatutMatchEliminatoire>({{"en_attente", "EnAttente"}, {"termine", "Termine"}});
  expect_variants<ModeAppariement>({{"classement", "Classement"}, {"aleatoire", "Aleatoire"}});
  expect_variants<GroupeBracket>({{"haut", "Haut"}, {"bas", "Bas"}});
}

// from_text matches the whole text exactly. It does no case folding and no trimming, refuses the
// empty string, and refuses a near neighbour such as "termine" for StatutRonde.
TEST(StatusEnums, ReadingIsExact) {
  for (const char* text : {"EN_COURS", " en_cours", "en_cours ", "termine", ""}) {
    EXPECT_FALSE(models::from_text<StatutRonde>(text).has_value()) << text;
  }
  EXPECT_FALSE(models::from_text<StatutMatch>("terminee").has_value());
  EXPECT_FALSE(models::from_text<GroupeBracket>("Haut").has_value());
}

TEST(StatusEnums, DisplayInsideMessages) {
  EXPECT_EQ(fmt::format("(statut actuel: {}).", StatutRonde::EnAttente),
            "(statut actuel: en_attente).");
  EXPECT_EQ(fmt::format("(statut actuel: {}).", StatutTournoi::EnCours),
            "(statut actuel: en_cours).");
  // debug_name gives the CamelCase form for messages that want it; plain formatting gives the
  // snake_case text.
  EXPECT_EQ(fmt::format("groupe={}", models::debug_name(GroupeBracket::Bas)), "groupe=Bas");
  // Width and fill do not change the text.
  EXPECT_EQ(fmt::format("[{:>12}]", StatutRonde::EnCours), "[en_cours]");
  EXPECT_EQ(fmt::format("[{:*^10}]", GroupeBracket::Haut), "[haut]");
}

// serialize writes the status under the key "statut". With json::Ordered the new key lands after
// the keys already present, here after "id".
TEST(StatusEnums, MemberWriters) {
  json::Value match = json::Value::object();
  models::match_::serialize(match, StatutMatch::Bye);
  EXPECT_EQ(json::dump(match), R"({"statut":"bye"})");
  json::Ordered phase = json::Ordered::object();
  phase["id"] = 1;
  models::phase_finale::serialize(phase, StatutPhaseFinale::Terminee);
  EXPECT_EQ(json::dump(phase), R"({"id":1,"statut":"terminee"})");
}

}  // namespace
