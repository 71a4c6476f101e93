#include "services/equipe.hpp"

#include "db/repository/equipe.hpp"

namespace services::equipe {

void crediter_bye(sql::Connection& conn, std::int64_t id, std::int32_t points_bye) {
  db::repository::equipe::crediter_bye(conn, id, points_bye);
}

}  // namespace services::equipe
