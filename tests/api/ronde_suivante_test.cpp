// The pieces of the next-round generation that HTTP cannot reach: the referee labels of a plan
// and the answer to a pairing failure.

#include <gtest/gtest.h>

#include "api/ronde_suivante.hpp"
#include "models/app_error.hpp"

namespace {

using services::appariement::MatchPlanifie;
using services::appariement::TourPlanifie;

// Each case gives the waves of a plan and the labels expected. Only matches whose first field
// holds a referee id yield a label, in plan order, as "tourN:terrainM→#id". The wave number comes
// from the wave and the terrain from the match's last field, so {7, 1, 2, 1} in wave 1 gives
// "tour1:terrain1→#7". The last case checks that values at the 32-bit limits and above 2^53 print
// every digit.
TEST(RondeSuivante, LibellesArbitresDansLOrdreDuPlan) {
  struct Cas {
    const char* nom;
    std::vector<TourPlanifie> tours;
    std::vector<std::string> attendus;
  };
  const Cas cas[] = {
      {"aucune vague", {}, {}},
      {"aucun arbitre", {{{{std::nullopt, 1, 2, 1}, {std::nullopt, 3, 4, 2}}, 1}}, {}},
      {"arbitres sautés et vagues suivantes",
       {{{{7, 1, 2, 1}, {std::nullopt, 3, 4, 2}, {5, 8, 9, 3}}, 1}, {{{3, 5, 6, 1}}, 2}},
       {"tour1:terrain1→#7", "tour1:terrain3→#5", "tour2:terrain1→#3"}},
      {"grands nombres",
       {{{{std::int64_t{9007199254740993}, 1, 2, 2147483647}}, 4294967295u}},
       {"tour4294967295:terrain2147483647→#9007199254740993"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(api::tournois::libelles_arbitres(c.tours), c.attendus);
  }
}

// Pairing no teams must throw an AppError of kind InternalError. Its payload is the pairing
// message prefixed with "Erreur d'appariement : ".
TEST(RondeSuivante, EchecDAppariementEnErreurInterne) {
  try {
    api::tournois::apparier({}, {}, 2);
    ADD_FAILURE() << "aucune erreur";
  } catch (const models::AppError& e) {
    EXPECT_EQ(e.kind(), models::AppError::Kind::InternalError);
    EXPECT_EQ(e.payload(), "Erreur d'appariement : Impossible d'apparier : aucune équipe");
  }
}

}  // namespace
