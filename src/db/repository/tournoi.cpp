/*
 * Reads and writes tournaments: every read shares kSelect, creer inserts the model's fields and
 * returns the new id, and mettre_a_jour_statut changes the status while stamping date_debut or
 * date_fin from the application clock. A tournament counts as active when its status is
 * 'inscription' or 'en_cours', the set that both trouver_actif and existe_tournoi_actif test.
 */
#include "db/repository/tournoi.hpp"

#include <fmt/format.h>

#include "db/repository/detail.hpp"
#include "logging/logging.hpp"
#include "models/datetime.hpp"
#include "models/enum_text.hpp"

namespace db::repository::tournoi {

using models::tournoi::Tournoi;
using namespace detail;

namespace {

constexpr std::string_view kTarget = "korvane::db::repository::tournoi";

constexpr std::string_view kSelect =
    "SELECT id, nom, sport, date_creation, date_debut, date_fin, statut, nb_rondes, "
    "nb_joueurs_par_equipe, nb_terrains, points_victoire, points_defaite, points_bye "
    "FROM tournois";

}  // namespace

std::vector<Tournoi> lister_tous(sql::Connection& conn) {
  KV_INFO_SPAN(kTarget, "lister_tous");
  KV_DEBUG(kTarget, "Listing de tous les tournois");
  // date_creation is stored as text, so the order is that of its text form, newest first.
  auto statement = prepare(conn, fmt::format("{} ORDER BY date_creation DESC", kSelect));
  auto tournois = fetch_all<Tournoi>(statement);
  KV_DEBUG(kTarget, fmt::format("Nombre de tournois trouvés : {}", tournois.size()));
  return tournois;
}

std::optional<Tournoi> trouver_actif(sql::Connection& conn) {
  KV_INFO_SPAN(kTarget, "trouver_actif");
  KV_DEBUG(kTarget, "Recherche du tournoi actif");
  auto statement =
      prepare(conn, fmt::format("{} WHERE statut IN ('inscription', 'en_cours') LIMIT 1", kSelect));
  auto tournoi = fetch_optional<Tournoi>(statement);
  if (tournoi) {
    KV_DEBUG(kTarget,
             fmt::format("Tournoi actif trouvé : id={}, nom={}", tournoi->id, tournoi->nom));
  } else {
    KV_DEBUG(kTarget, "Aucun tournoi actif");
  }
  return tournoi;
}

std::optional<Tournoi> trouver_par_id(sql::Connection& conn, std::int64_t id) {
  KV_INFO_SPAN(kTarget, "trouver_par_id", {{"id", id}, {"tournoi_id", id}});
  KV_DEBUG(kTarget, fmt::format("Recherche du tournoi id={}", id));
  auto statement = prepare(conn, fmt::format("{} WHERE id = ?", kSelect), id);
  return fetch_optional<Tournoi>(statement);
}

std::int64_t creer(sql::Connection& conn, const Tournoi& tournoi) {
  KV_INFO_SPAN(kTarget, "creer", {{"nom", tournoi.nom}});
  KV_DEBUG(kTarget, fmt::format("Création du tournoi : nom={}", tournoi.nom));
  // id, date_debut and date_fin are not inserted, and the status is stored as models::text of the
  // model's enum.
  auto statement = prepare(
      conn,
      "INSERT INTO tournois (nom, sport, date_creation, statut, nb_rondes, "
      "nb_joueurs_par_equipe, nb_terrains, points_victoire, points_defaite, points_bye) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      tournoi.nom, tournoi.sport, tournoi.date_creation.to_db_text(), models::text(tournoi.statut),
      tournoi.nb_rondes, tournoi.nb_joueurs_par_equipe, tournoi.nb_terrains,
      tournoi.points_victoire, tournoi.points_defaite, tournoi.points_bye);
  statement.execute();
  const std::int64_t id = conn.last_insert_rowid();
  KV_DEBUG(kTarget, fmt::format("Tournoi créé avec id={}", id));
  return id;
}

void mettre_a_jour_statut(sql::Connection& conn, std::int64_t id, std::string_view nouveau_statut) {
  KV_INFO_SPAN(kTarget, "mettre_a_jour_statut",
               {{"id", id},
                {"nouveau_statut", nouveau_statut},
                {"tournoi_id", id},
                {"statut", nouveau_statut}});
  KV_DEBUG(kTarget, fmt::format("Mise à jour statut tournoi id={} → {}", id, nouveau_statut));
  // One instant for both stamps.
  const std::string now = models::datetime::DateTime::now_utc().to_db_text();
  // nouveau_statut is bound three times, once for the SET and once per CASE. 'en_cours' stamps
  // date_debut, 'archive' stamps date_fin, and any other status leaves both dates as they are.
  // Setting 'en_cours' again restamps date_debut. The clock is the application's UTC time, not the
  // database's.
  auto statement = prepare(conn,
                           "UPDATE tournois SET statut = ?, "
                           "date_debut = CASE WHEN ? = 'en_cours' THEN ? ELSE date_debut END, "
                           "date_fin = CASE WHEN ? = 'archive' THEN ? ELSE date_fin END "
                           "WHERE id = ?",
                           nouveau_statut, nouveau_statut, now, nouveau_statut, now, id);
  expect_changed(statement, fmt::format("Tournoi #{}", id));
  KV_DEBUG(kTarget, fmt::format("Statut du tournoi id={} mis à jour avec succès", id));
}

void mettre_a_jour_nb_rondes(sql::Connection& conn, std::int64_t id, std::int32_t nb_rondes) {
  // No row count is checked, so an unknown id silently changes nothing.
  prepare(conn, "UPDATE tournois SET nb_rondes = ? WHERE id = ?", nb_rondes, id).execute();
}

bool existe_tournoi_actif(sql::Connection& conn) {
  KV_INFO_SPAN(kTarget, "existe_tournoi_actif");
  auto statement =
      prepare(conn, "SELECT COUNT(*) FROM tournois WHERE statut IN ('inscription', 'en_cours')");
  // Any count above zero gives true, including when several tournaments are active.
  return fetch_scalar<std::int64_t>(statement) > 0;
}

}  // namespace db::repository::tournoi
