#pragma once

// Waves of a round read with their matches, for display.

#include <cstdint>
#include <optional>
#include <vector>

#include "json/writer.hpp"
#include "models/match_.hpp"
#include "models/tour.hpp"

namespace sql {
class Connection;
}  // namespace sql

namespace services::tour {

// One wave and its matches, by court number then match id.
struct TourAvecMatchs {
  models::tour::Tour tour;
  std::vector<models::match_::MatchAvecEquipes> matchs;

  // {"matchs": [...], "tour": {...}}
  json::Value to_value() const;

  friend bool operator==(const TourAvecMatchs&, const TourAvecMatchs&) = default;
};

// The wave with its matches; nothing when no wave has that id (the matches are then not read).
std::optional<TourAvecMatchs> get_tour_avec_matchs(sql::Connection& conn, std::int64_t id);

}  // namespace services::tour
