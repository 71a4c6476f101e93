#include "db/repository/ronde_moteur.hpp"

#include <fmt/format.h>

#include "db/repository/detail.hpp"
#include "logging/logging.hpp"

namespace db::repository::ronde {

bool clore_pause(sql::Connection& conn, std::int64_t id, std::int64_t secondes) {
  constexpr std::string_view kTarget = "korvane::db::repository::ronde";
  KV_DEBUG(kTarget, fmt::format("Clôture de la pause de la ronde id={} : +{}s", id, secondes));
  return detail::guarded([&] {
    return detail::prepare(conn,
                           "UPDATE rondes SET duree_pause_secondes = duree_pause_secondes + ?, "
                           "pause_debut = NULL WHERE id = ? AND pause_debut IS NOT NULL",
                           secondes, id)
               .execute() > 0;
  });
}

}  // namespace db::repository::ronde
