#pragma once

// Waves of a round (table tours). One statement per call on the connection given.
// Failures: sql::Error.

#include <cstdint>
#include <optional>
#include <vector>

#include "models/tour.hpp"
#include "sql/connection.hpp"

namespace db::repository::tour {

std::optional<models::tour::Tour> trouver_par_id(sql::Connection& conn, std::int64_t id);
// By ascending numero.
std::vector<models::tour::Tour> lister_par_ronde(sql::Connection& conn, std::int64_t id_ronde);
// A new wave in "en_attente".
std::int64_t creer(sql::Connection& conn, std::int64_t id_ronde, std::int32_t numero);

}  // namespace db::repository::tour
