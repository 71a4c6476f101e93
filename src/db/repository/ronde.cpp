/*
 * Reads and writes rows of rondes through one shared column list, kSelect, which each lookup
 * extends with its WHERE and ORDER BY. Creation returns only the new id. Status changes run one of
 * two fixed UPDATE texts that stamp the matching date with the database clock. A pause is tracked
 * in two columns: enregistrer_debut_pause writes its start, and ajouter_duree_pause later adds the
 * elapsed seconds to the running total and clears the start.
 */
#include "db/repository/ronde.hpp"

#include <fmt/format.h>

#include "db/repository/detail.hpp"
#include "logging/logging.hpp"

namespace db::repository::ronde {

using models::ronde::Ronde;
using namespace detail;

namespace {

constexpr std::string_view kTarget = "korvane::db::repository::ronde";

constexpr std::string_view kSelect =
    "SELECT id, id_tournoi, numero, statut, date_debut, date_fin, duree_pause_secondes, "
    "pause_debut FROM rondes";

std::string introuvable(std::int64_t id) {
  return fmt::format("Ronde #{}", id);
}

}  // namespace

std::optional<Ronde> trouver_en_cours(sql::Connection& conn, std::int64_t id_tournoi) {
  // Without ORDER BY, LIMIT 1 returns an unspecified one of them if several rounds of the
  // tournament are 'en_cours'.
  auto statement =
      prepare(conn, fmt::format("{} WHERE id_tournoi = ? AND statut = 'en_cours' LIMIT 1", kSelect),
              id_tournoi);
  return fetch_optional<Ronde>(statement);
}

std::optional<Ronde> trouver_par_id(sql::Connection& conn, std::int64_t id) {
  KV_INFO_SPAN(kTarget, "trouver_par_id", {{"id", id}, {"ronde_id", id}});
  KV_DEBUG(kTarget, fmt::format("Recherche ronde id={}", id));
  auto statement = prepare(conn, fmt::format("{} WHERE id = ?", kSelect), id);
  return fetch_optional<Ronde>(statement);
}

std::vector<Ronde> lister_par_tournoi(sql::Connection& conn, std::int64_t id_tournoi) {
  KV_INFO_SPAN(kTarget, "lister_par_tournoi", {{"id_tournoi", id_tournoi}});
  KV_DEBUG(kTarget, fmt::format("Listing des rondes du tournoi id={}", id_tournoi));
  auto statement =
      prepare(conn, fmt::format("{} WHERE id_tournoi = ? ORDER BY numero", kSelect), id_tournoi);
  auto rondes = fetch_all<Ronde>(statement);
  KV_DEBUG(kTarget, fmt::format("Rondes trouvées : {}", rondes.size()));
  return rondes;
}

std::optional<std::int32_t> dernier_numero(sql::Connection& conn, std::int64_t id_tournoi) {
  // MAX over no rows is NULL, read as an empty optional; rounds numbered 1, 2 and 3 give 3.
  auto statement = prepare(conn, "SELECT MAX(numero) FROM rondes WHERE id_tournoi = ?", id_tournoi);
  return fetch_scalar<std::optional<std::int32_t>>(statement);
}

std::int64_t creer(sql::Connection& conn, std::int64_t id_tournoi, std::int32_t numero) {
  KV_INFO_SPAN(kTarget, "creer", {{"id_tournoi", id_tournoi}, {"numero", numero}});
  KV_DEBUG(kTarget, fmt::format("Création ronde : tournoi={}, numero={}", id_tournoi, numero));
  prepare(conn, "INSERT INTO rondes (id_tournoi, numero, statut) VALUES (?, ?, 'en_attente')",
          id_tournoi, numero)
      .execute();
  const std::int64_t id = conn.last_insert_rowid();
  KV_DEBUG(kTarget, fmt::format("Ronde créée avec id={}", id));
  return id;
}

void mettre_a_jour_statut(sql::Connection& conn, std::int64_t id, std::string_view statut) {
  std::string_view query;
  // Only these two texts are accepted, and neither is bound into the SQL; 'en_attente' or a typo
  // throws BadRequest before any statement is prepared.
  if (statut == "en_cours") {
    query = "UPDATE rondes SET statut = 'en_cours', date_debut = datetime('now') WHERE id = ?";
  } else if (statut == "terminee") {
    query = "UPDATE rondes SET statut = 'terminee', date_fin = datetime('now') WHERE id = ?";
  } else {
    throw models::AppError::bad_request(fmt::format("Statut de ronde invalide : '{}'", statut));
  }
  auto statement = prepare(conn, query, id);
  expect_changed(statement, introuvable(id));
}

void enregistrer_debut_pause(sql::Connection& conn, std::int64_t id,
                             const models::datetime::DateTime& debut) {
  // Overwrites any start already recorded, even while a pause is open.
  auto statement =
      prepare(conn, "UPDATE rondes SET pause_debut = ? WHERE id = ?", debut.to_db_text(), id);
  expect_changed(statement, introuvable(id));
}

void ajouter_duree_pause(sql::Connection& conn, std::int64_t id, std::int64_t secondes) {
  // The sum is done in SQL on the stored value: 120 stored plus 30 gives 150. Unlike clore_pause,
  // it adds even when no pause is open.
  auto statement = prepare(conn,
                           "UPDATE rondes SET duree_pause_secondes = duree_pause_secondes + ?, "
                           "pause_debut = NULL WHERE id = ?",
                           secondes, id);
  expect_changed(statement, introuvable(id));
}

}  // namespace db::repository::ronde
