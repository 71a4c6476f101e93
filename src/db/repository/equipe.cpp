/*
 * Implements the team and player repository. Each function logs, prepares one statement on the
 * caller's connection with its arguments bound in order, then reads rows through fetch_all,
 * fetch_optional or fetch_scalar, or changes them through expect_changed. Every team read starts
 * from kSelect, so Equipe::from_row always receives the same nine columns. Writes aimed at one row
 * turn zero changed rows into a NotFound whose text comes from introuvable. No state is kept here:
 * the transaction each call runs in belongs to the caller's connection.
 */
#include "db/repository/equipe.hpp"

#include <fmt/format.h>

#include "db/repository/detail.hpp"
#include "logging/logging.hpp"

namespace db::repository::equipe {

using models::equipe::Equipe;
using models::equipe::Joueur;
using namespace detail;

namespace {

constexpr std::string_view kTarget = "korvane::db::repository::equipe";

// Shared head of every team read. Callers append only WHERE and ORDER BY text with fmt::format,
// and all values go through bound parameters.
constexpr std::string_view kSelect =
    "SELECT id, id_tournoi, nom, points, nb_victoires, nb_defaites, nb_byes, buchholz, "
    "buchholz_tronque FROM equipes";

// The NotFound text for a team id: 12 gives "Équipe #12". Players use "Joueur #" instead.
std::string introuvable(std::int64_t id) {
  return fmt::format("Équipe #{}", id);
}

}  // namespace

std::vector<Equipe> lister_par_tournoi(sql::Connection& conn, std::int64_t id_tournoi) {
  KV_INFO_SPAN(kTarget, "lister_par_tournoi", {{"id_tournoi", id_tournoi}});
  KV_DEBUG(kTarget, fmt::format("Listing des équipes du tournoi id={}", id_tournoi));
  auto statement =
      prepare(conn, fmt::format("{} WHERE id_tournoi = ? ORDER BY nom", kSelect), id_tournoi);
  auto equipes = fetch_all<Equipe>(statement);
  KV_DEBUG(kTarget, fmt::format("Nombre d'équipes trouvées : {}", equipes.size()));
  return equipes;
}

std::int64_t compter_par_tournoi(sql::Connection& conn, std::int64_t id_tournoi) {
  // COUNT(*) yields exactly one row even for an unknown tournament, so the result is then 0 rather
  // than row_not_found.
  auto statement = prepare(conn, "SELECT COUNT(*) FROM equipes WHERE id_tournoi = ?", id_tournoi);
  return fetch_scalar<std::int64_t>(statement);
}

std::optional<Equipe> trouver_par_id(sql::Connection& conn, std::int64_t id) {
  KV_INFO_SPAN(kTarget, "trouver_par_id", {{"id", id}, {"equipe_id", id}});
  KV_DEBUG(kTarget, fmt::format("Recherche équipe id={}", id));
  auto statement = prepare(conn, fmt::format("{} WHERE id = ?", kSelect), id);
  // An unknown id gives an empty optional, not NotFound; the caller decides what a missing team
  // means.
  return fetch_optional<Equipe>(statement);
}

std::int64_t creer(sql::Connection& conn, std::int64_t id_tournoi, std::string_view nom) {
  KV_INFO_SPAN(kTarget, "creer", {{"id_tournoi", id_tournoi}, {"nom", nom}});
  KV_DEBUG(kTarget, fmt::format("Création équipe : tournoi={}, nom={}", id_tournoi, nom));
  // The temporary statement is executed and destroyed in this one expression. The new id is read
  // right after, on the same connection, before any other insert on it could replace
  // last_insert_rowid.
  prepare(conn, "INSERT INTO equipes (id_tournoi, nom) VALUES (?, ?)", id_tournoi, nom).execute();
  const std::int64_t id = conn.last_insert_rowid();
  KV_DEBUG(kTarget, fmt::format("Équipe créée avec id={}", id));
  return id;
}

void modifier_nom(sql::Connection& conn, std::int64_t id, std::string_view nouveau_nom) {
  KV_INFO_SPAN(kTarget, "modifier_nom",
               {{"id", id}, {"nouveau_nom", nouveau_nom}, {"equipe_id", id}});
  KV_DEBUG(kTarget, fmt::format("Modification nom équipe id={} → '{}'", id, nouveau_nom));
  auto statement = prepare(conn, "UPDATE equipes SET nom = ? WHERE id = ?", nouveau_nom, id);
  // Zero changed rows means no team has this id. SQLite counts a matched row as changed even when
  // the new name equals the old one, so renaming to the current name does not raise NotFound.
  expect_changed(statement, introuvable(id));
}

void supprimer(sql::Connection& conn, std::int64_t id) {
  KV_INFO_SPAN(kTarget, "supprimer", {{"id", id}, {"equipe_id", id}});
  KV_DEBUG(kTarget, fmt::format("Suppression équipe id={}", id));
  auto statement = prepare(conn, "DELETE FROM equipes WHERE id = ?", id);
  expect_changed(statement, introuvable(id));
}

void crediter_bye(sql::Connection& conn, std::int64_t id, std::int32_t points_bye) {
  KV_INFO_SPAN(kTarget, "crediter_bye",
               {{"id", id}, {"points_bye", points_bye}, {"equipe_id", id}});
  KV_DEBUG(kTarget, fmt::format("Crédit BYE équipe id={} : +{} pts, nb_byes += 1", id, points_bye));
  // Both columns move in one UPDATE from their stored values, so two byes credited at once each
  // add their points. With points at 6 and points_bye 3, points becomes 9 and nb_byes rises by
  // one.
  auto statement =
      prepare(conn, "UPDATE equipes SET points = points + ?, nb_byes = nb_byes + 1 WHERE id = ?",
              points_bye, id);
  expect_changed(statement, introuvable(id));
}

void mettre_a_jour_stats(sql::Connection& conn, std::int64_t id, std::int32_t points_delta,
                         bool victoire) {
  KV_INFO_SPAN(
      kTarget, "mettre_a_jour_stats",
      {{"id", id}, {"points_delta", points_delta}, {"victoire", victoire}, {"equipe_id", id}});
  KV_DEBUG(kTarget, fmt::format("Mise à jour stats équipe id={} : +{} pts, victoire={}", id,
                                points_delta, victoire));
  // One of two fixed statements is chosen rather than formatting a column name into the SQL. When
  // victoire is true, nb_victoires is bumped, otherwise nb_defaites; points_delta is added either
  // way, even when it is 0.
  auto statement = prepare(
      conn,
      victoire
          ? "UPDATE equipes SET points = points + ?, nb_victoires = nb_victoires + 1 WHERE id = ?"
          : "UPDATE equipes SET points = points + ?, nb_defaites = nb_defaites + 1 WHERE id = ?",
      points_delta, id);
  expect_changed(statement, introuvable(id));
}

void annuler_stats(sql::Connection& conn, std::int64_t id, std::int32_t points_a_retirer,
                   bool etait_victoire) {
  KV_INFO_SPAN(kTarget, "annuler_stats",
               {{"id", id},
                {"points_a_retirer", points_a_retirer},
                {"etait_victoire", etait_victoire},
                {"equipe_id", id}});
  KV_DEBUG(kTarget, fmt::format("Annulation stats équipe id={} : -{} pts, victoire={}", id,
                                points_a_retirer, etait_victoire));
  // Mirrors mettre_a_jour_stats column for column. Calling it with the same points and flag, such
  // as 3 and true, takes points back by 3 and nb_victoires by 1.
  auto statement = prepare(
      conn,
      etait_victoire
          ? "UPDATE equipes SET points = points - ?, nb_victoires = nb_victoires - 1 WHERE id = ?"
          : "UPDATE equipes SET points = points - ?, nb_defaites = nb_defaites - 1 WHERE id = ?",
      points_a_retirer, id);
  expect_changed(statement, introuvable(id));
}

std::vector<Joueur> lister_joueurs(sql::Connection& conn, std::int64_t id_equipe) {
  KV_INFO_SPAN(kTarget, "lister_joueurs", {{"id_equipe", id_equipe}, {"equipe_id", id_equipe}});
  KV_DEBUG(kTarget, fmt::format("Listing joueurs de l'équipe id={}", id_equipe));
  // Players sort by nom and then prenom, so players sharing a surname come out by first name.
  auto statement = prepare(
      conn,
      "SELECT id, id_equipe, prenom, nom FROM joueurs WHERE id_equipe = ? ORDER BY nom, prenom",
      id_equipe);
  auto joueurs = fetch_all<Joueur>(statement);
  KV_DEBUG(kTarget, fmt::format("Nombre de joueurs trouvés : {}", joueurs.size()));
  return joueurs;
}

std::int64_t compter_joueurs(sql::Connection& conn, std::int64_t id_equipe) {
  auto statement = prepare(conn, "SELECT COUNT(*) FROM joueurs WHERE id_equipe = ?", id_equipe);
  return fetch_scalar<std::int64_t>(statement);
}

std::optional<Joueur> trouver_joueur_par_id(sql::Connection& conn, std::int64_t id) {
  // Like the counts, this read has no span or debug event; an unknown id gives an empty optional.
  auto statement = prepare(conn, "SELECT id, id_equipe, prenom, nom FROM joueurs WHERE id = ?", id);
  return fetch_optional<Joueur>(statement);
}

std::int64_t ajouter_joueur(sql::Connection& conn, std::int64_t id_equipe, std::string_view prenom,
                            std::string_view nom) {
  KV_INFO_SPAN(
      kTarget, "ajouter_joueur",
      {{"id_equipe", id_equipe}, {"prenom", prenom}, {"nom", nom}, {"equipe_id", id_equipe}});
  KV_DEBUG(kTarget, fmt::format("Ajout joueur : equipe={}, {} {}", id_equipe, prenom, nom));
  // Same pattern as creer: the insert is executed, then its rowid is taken from the connection at
  // once.
  prepare(conn, "INSERT INTO joueurs (id_equipe, prenom, nom) VALUES (?, ?, ?)", id_equipe, prenom,
          nom)
      .execute();
  const std::int64_t id = conn.last_insert_rowid();
  KV_DEBUG(kTarget, fmt::format("Joueur créé avec id={}", id));
  return id;
}

void supprimer_joueur(sql::Connection& conn, std::int64_t id) {
  KV_INFO_SPAN(kTarget, "supprimer_joueur", {{"id", id}, {"joueur_id", id}});
  KV_DEBUG(kTarget, fmt::format("Suppression joueur id={}", id));
  auto statement = prepare(conn, "DELETE FROM joueurs WHERE id = ?", id);
  // The NotFound text "Joueur #id" is built inline, because introuvable names teams.
  expect_changed(statement, fmt::format("Joueur #{}", id));
}

}  // namespace db::repository::equipe
