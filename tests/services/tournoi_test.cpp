// The tournament service's arithmetic: the round count fixed at start and the points bound
// that keeps every team total inside 32 bits.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "services/tournoi.hpp"

namespace {

using services::tournoi::kPointsMax;
using services::tournoi::kRondesMax;
using services::tournoi::nb_rondes_pour;

TEST(TournoiService, RoundCountIsCeilLog2PlusOne) {
  struct Cas {
    std::uint64_t equipes;
    std::int32_t rondes;
  };
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (const Cas& c :
       {Cas{1, 1}, Cas{2, 2}, Cas{3, 3}, Cas{4, 3}, Cas{5, 4}, Cas{8, 4}, Cas{9, 5}, Cas{16, 5},
        Cas{17, 6}, Cas{64, 7}, Cas{65, 8}, Cas{std::uint64_t{1} << 53, 54},
        Cas{(std::uint64_t{1} << 53) + 1, 55}, Cas{std::uint64_t{1} << 63, 64}, Cas{max, 65}}) {
    EXPECT_EQ(nb_rondes_pour(c.equipes), c.rondes) << c.equipes;
  }
  // No count gives more rounds than the bound the points are checked against.
  EXPECT_EQ(nb_rondes_pour(max), kRondesMax);
  EXPECT_LE(std::int64_t{kPointsMax} * kRondesMax, std::numeric_limits<std::int32_t>::max());
}

}  // namespace
