/*
 * Answers a request for one wave of a round. It reads the wave and its matches in one read unit
 * and answers 404 when absent; otherwise it builds the three-key reply.
 */
#include "api/tours.hpp"

#include <fmt/format.h>

#include "db/unit_of_work.hpp"
#include "models/app_error.hpp"
#include "services/tour.hpp"

namespace api::tours {

Reply get_tour(AppState state, std::int64_t id) {
  auto tour = db::read(
      *state.pool, [&](sql::Connection& c) { return services::tour::get_tour_avec_matchs(c, id); });
  if (!tour) throw models::AppError::not_found(fmt::format("Tour #{}", id));
  json::Value r = json::Value::object();
  r["matchs"] = models::match_::MatchAvecEquipes::to_value(tour->matchs);
  // The count is taken from the list that was just serialized, so "nb_matchs" always equals the
  // length of "matchs".
  r["nb_matchs"] = tour->matchs.size();
  r["tour"] = tour->tour.to_value();
  return r;
}

}  // namespace api::tours
