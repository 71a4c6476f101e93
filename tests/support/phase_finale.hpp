#pragma once

// Bodies of the final phase's requests, and the bracket view in a form that two tournaments
// seeded alike share.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

// POST /api/tournois/:id/phase-finale.
std::string creation(std::uint32_t nb_qualifies_haut, std::string_view mode = "classement");
// POST /api/matchs-eliminatoires/:id/score.
std::string sets(const std::vector<std::uint32_t>& l1, const std::vector<std::uint32_t>& l2);

// The bracket view with teams by their rank in `classement` ("rang 1"...), every other id and
// the creation date left out.
nlohmann::json normaliser(nlohmann::json vue, const std::vector<std::int64_t>& classement);

}  // namespace test_support
