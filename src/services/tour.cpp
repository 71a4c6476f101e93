/*
 * Reads one wave with its matches and turns the pair into JSON. The wave is looked up first, so an
 * unknown id costs no match query.
 */
#include "services/tour.hpp"

#include <string_view>

#include "db/repository/match_.hpp"
#include "db/repository/tour.hpp"
#include "logging/logging.hpp"

namespace services::tour {

namespace {
constexpr std::string_view kTarget = "korvane::services::tour";
}

json::Value TourAvecMatchs::to_value() const {
  json::Value v = json::Value::object();
  // The matches go out as one array built by MatchAvecEquipes, and the wave as its own object.
  v["matchs"] = models::match_::MatchAvecEquipes::to_value(matchs);
  v["tour"] = tour.to_value();
  return v;
}

std::optional<TourAvecMatchs> get_tour_avec_matchs(sql::Connection& conn, std::int64_t id) {
  KV_INFO_SPAN(kTarget, "get_tour_avec_matchs", {{"id", id}, {"tour_id", id}});
  auto tour = db::repository::tour::trouver_par_id(conn, id);
  if (!tour) return std::nullopt;
  auto matchs = db::repository::match_::lister_par_tour_avec_equipes(conn, id);
  return TourAvecMatchs{std::move(*tour), std::move(matchs)};
}

}  // namespace services::tour
