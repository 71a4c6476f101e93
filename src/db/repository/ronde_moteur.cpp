#include "db/repository/ronde_moteur.hpp"

#include "db/repository/detail.hpp"

namespace db::repository::ronde {

// Like ajouter_duree_pause, no span and no event: the callers log the resume themselves.
bool clore_pause(sql::Connection& conn, std::int64_t id, std::int64_t secondes) {
  return detail::prepare(conn,
                         "UPDATE rondes SET duree_pause_secondes = duree_pause_secondes + ?, "
                         "pause_debut = NULL WHERE id = ? AND pause_debut IS NOT NULL",
                         secondes, id)
             .execute() > 0;
}

}  // namespace db::repository::ronde
