/*
 * Stores the waves of a round in table tours. trouver_par_id and lister_par_ronde share one column
 * list, and lister_par_ronde orders by numero. creer inserts a wave with status 'en_attente' and
 * returns only its id, taken from the connection's last inserted rowid, without reading the row
 * back.
 */
#include "db/repository/tour.hpp"

#include <fmt/format.h>

#include "db/repository/detail.hpp"
#include "logging/logging.hpp"

namespace db::repository::tour {

using models::tour::Tour;
using namespace detail;

namespace {

constexpr std::string_view kTarget = "korvane::db::repository::tour";

// Column list shared by both reads; creer fills only id_ronde, numero and statut, so it never sets
// date_debut or date_fin.
constexpr std::string_view kSelect =
    "SELECT id, id_ronde, numero, statut, date_debut, date_fin FROM tours";

}  // namespace

std::optional<Tour> trouver_par_id(sql::Connection& conn, std::int64_t id) {
  KV_INFO_SPAN(kTarget, "trouver_par_id", {{"id", id}, {"tour_id", id}});
  KV_DEBUG(kTarget, fmt::format("Recherche tour id={}", id));
  auto statement = prepare(conn, fmt::format("{} WHERE id = ?", kSelect), id);
  return fetch_optional<Tour>(statement);
}

std::vector<Tour> lister_par_ronde(sql::Connection& conn, std::int64_t id_ronde) {
  KV_INFO_SPAN(kTarget, "lister_par_ronde", {{"id_ronde", id_ronde}});
  KV_DEBUG(kTarget, fmt::format("Listing tours de la ronde id={}", id_ronde));
  auto statement =
      prepare(conn, fmt::format("{} WHERE id_ronde = ? ORDER BY numero", kSelect), id_ronde);
  auto tours = fetch_all<Tour>(statement);
  KV_DEBUG(kTarget, fmt::format("Tours trouvés : {}", tours.size()));
  return tours;
}

std::int64_t creer(sql::Connection& conn, std::int64_t id_ronde, std::int32_t numero) {
  KV_INFO_SPAN(kTarget, "creer", {{"id_ronde", id_ronde}, {"numero", numero}});
  KV_DEBUG(kTarget, fmt::format("Création tour : ronde={}, numero={}", id_ronde, numero));
  // The rowid is read on the next line, before any other insert on this connection could replace
  // it.
  prepare(conn, "INSERT INTO tours (id_ronde, numero, statut) VALUES (?, ?, 'en_attente')",
          id_ronde, numero)
      .execute();
  const std::int64_t id = conn.last_insert_rowid();
  KV_DEBUG(kTarget, fmt::format("Tour créé avec id={}", id));
  return id;
}

}  // namespace db::repository::tour
