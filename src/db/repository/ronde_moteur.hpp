#pragma once

// What the round lifecycle needs beyond the plain round repository.

#include <cstdint>

#include "sql/connection.hpp"

namespace db::repository::ronde {

// Adds `secondes` to duree_pause_secondes and clears pause_debut, only while a pause is open.
// False when no pause was open (another operation closed it first), so a pause is never
// counted twice. Failures: sql::Error.
bool clore_pause(sql::Connection& conn, std::int64_t id, std::int64_t secondes);

}  // namespace db::repository::ronde
