#pragma once

// Team totals changed outside score entry.

#include <cstdint>

namespace sql {
class Connection;
}  // namespace sql

namespace services::equipe {

// The bye credit, given when the round that holds the bye is generated: points += points_bye,
// nb_byes += 1. NotFound "Équipe #{}" when the team is gone. Opens no span.
void crediter_bye(sql::Connection& conn, std::int64_t id, std::int32_t points_bye);

}  // namespace services::equipe
