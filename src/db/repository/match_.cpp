/*
 * Implements the match repository: each function prepares one statement on the caller's connection
 * and maps its rows to Match, MatchAvecEquipes, MatchHistorique or StatistiquesMatchs.
 * Single-table reads share kSelect, while reads that show team names share kSelectAvecEquipes,
 * which joins equipes and tours. History rows are first read as LigneHistorique; resultat then
 * turns each one into its outcome text before MatchHistorique::from_ligne builds the returned
 * entry. A match is created as en_attente or as a bye depending on its second team, and
 * mettre_a_jour_score moves it to termine.
 */
#include "db/repository/match_.hpp"

#include <fmt/format.h>

#include "db/repository/detail.hpp"
#include "logging/logging.hpp"

namespace db::repository::match_ {

using models::match_::LigneHistorique;
using models::match_::Match;
using models::match_::MatchAvecEquipes;
using models::match_::MatchHistorique;
using models::match_::StatutMatch;
using namespace detail;

namespace {

constexpr std::string_view kTarget = "korvane::db::repository::match_";

// Column list for reads handed to Match::from_row; callers append only WHERE and ORDER BY text.
constexpr std::string_view kSelect =
    "SELECT id, id_ronde, id_equipe_1, id_equipe_2, score_equipe_1, score_equipe_2, statut, "
    "date_resultat, arbitre_equipe_id, id_tour, terrain_numero FROM matchs";

// The first team is inner-joined because every match has one. The second team and the tour are
// left-joined so that a bye with no id_equipe_2, or a match outside any tour, still comes back,
// with nom_equipe_2 or tour_numero null.
constexpr std::string_view kSelectAvecEquipes =
    "SELECT m.id, m.id_ronde, m.id_equipe_1, e1.nom AS nom_equipe_1, m.id_equipe_2, "
    "e2.nom AS nom_equipe_2, m.score_equipe_1, m.score_equipe_2, m.statut, "
    "m.arbitre_equipe_id, m.id_tour, t.numero AS tour_numero, m.terrain_numero "
    "FROM matchs m "
    "JOIN equipes e1 ON m.id_equipe_1 = e1.id "
    "LEFT JOIN equipes e2 ON m.id_equipe_2 = e2.id "
    "LEFT JOIN tours t ON m.id_tour = t.id";

// The outcome of a match for the team whose side the row shows.
std::string resultat(const LigneHistorique& ligne) {
  // Pending and bye matches get their status text whatever their scores hold; only a finished
  // match goes on to compare scores.
  switch (ligne.statut) {
    case StatutMatch::EnAttente:
      return "en_attente";
    case StatutMatch::Bye:
      return "bye";
    case StatutMatch::Termine:
      break;
  }
  // A finished match missing either score reports inconnu instead of an outcome.
  if (!ligne.score_equipe || !ligne.score_adversaire) return "inconnu";
  // The comparison is strict: 3 to 1 gives victoire, 1 to 3 gives defaite, and an equal score such
  // as 2 to 2 also gives defaite.
  return *ligne.score_equipe > *ligne.score_adversaire ? "victoire" : "defaite";
}

}  // namespace

std::optional<Match> trouver_par_id(sql::Connection& conn, std::int64_t id) {
  KV_INFO_SPAN(kTarget, "trouver_par_id", {{"id", id}, {"match_id", id}});
  KV_DEBUG(kTarget, fmt::format("Recherche match id={}", id));
  auto statement = prepare(conn, fmt::format("{} WHERE id = ?", kSelect), id);
  return fetch_optional<Match>(statement);
}

std::optional<MatchAvecEquipes> trouver_par_id_avec_equipes(sql::Connection& conn,
                                                            std::int64_t id) {
  KV_INFO_SPAN(kTarget, "trouver_par_id_avec_equipes", {{"id", id}, {"match_id", id}});
  KV_DEBUG(kTarget, fmt::format("Recherche match avec équipes id={}", id));
  // The alias m is required here because the joined tables bring their own id columns.
  auto statement = prepare(conn, fmt::format("{} WHERE m.id = ?", kSelectAvecEquipes), id);
  return fetch_optional<MatchAvecEquipes>(statement);
}

std::vector<MatchAvecEquipes> lister_par_ronde_avec_equipes(sql::Connection& conn,
                                                            std::int64_t id_ronde) {
  KV_INFO_SPAN(kTarget, "lister_par_ronde_avec_equipes", {{"id_ronde", id_ronde}});
  KV_DEBUG(kTarget, fmt::format("Listing matchs avec équipes, ronde id={}", id_ronde));
  auto statement = prepare(
      conn, fmt::format("{} WHERE m.id_ronde = ? ORDER BY m.id", kSelectAvecEquipes), id_ronde);
  return fetch_all<MatchAvecEquipes>(statement);
}

std::vector<MatchAvecEquipes> lister_par_tour_avec_equipes(sql::Connection& conn,
                                                           std::int64_t id_tour) {
  KV_INFO_SPAN(kTarget, "lister_par_tour_avec_equipes", {{"id_tour", id_tour}});
  KV_DEBUG(kTarget, fmt::format("Listing matchs avec équipes, tour id={}", id_tour));
  // Within a tour, matches sort by terrain number, then by id when two share a terrain.
  auto statement = prepare(
      conn,
      fmt::format("{} WHERE m.id_tour = ? ORDER BY m.terrain_numero, m.id", kSelectAvecEquipes),
      id_tour);
  auto matchs = fetch_all<MatchAvecEquipes>(statement);
  KV_DEBUG(kTarget, fmt::format("Matchs du tour id={} : {}", id_tour, matchs.size()));
  return matchs;
}

std::vector<Match> lister_par_tournoi(sql::Connection& conn, std::int64_t id_tournoi) {
  // The tournament is reached through the join with rondes, since a match stores only its round
  // id.
  auto statement =
      prepare(conn,
              "SELECT m.id, m.id_ronde, m.id_equipe_1, m.id_equipe_2, m.score_equipe_1, "
              "m.score_equipe_2, m.statut, m.date_resultat, m.arbitre_equipe_id, m.id_tour, "
              "m.terrain_numero FROM matchs m JOIN rondes r ON m.id_ronde = r.id "
              "WHERE r.id_tournoi = ? ORDER BY m.id",
              id_tournoi);
  return fetch_all<Match>(statement);
}

std::vector<Match> lister_resultats_par_tournoi(sql::Connection& conn, std::int64_t id_tournoi) {
  // Only finished matches with a second team are read, and only five columns are selected. Fields
  // such as id_ronde and date_resultat therefore stay as Match's default construction leaves them.
  // For that reason the loop fills each field by column name instead of going through
  // Match::from_row.
  auto statement = prepare(conn,
                           "SELECT m.id, m.id_equipe_1, m.id_equipe_2, m.score_equipe_1, "
                           "m.score_equipe_2 FROM matchs m JOIN rondes r ON m.id_ronde = r.id "
                           "WHERE r.id_tournoi = ? AND m.statut = 'termine' "
                           "AND m.id_equipe_2 IS NOT NULL ORDER BY m.id",
                           id_tournoi);
  std::vector<Match> matchs;
  while (statement.step()) {
    const sql::Row row = statement.row();
    Match& m = matchs.emplace_back();
    m.id = row.get<std::int64_t>("id");
    m.id_equipe_1 = row.get<std::int64_t>("id_equipe_1");
    // id_equipe_2 is read as an optional to match the field's type.
    m.id_equipe_2 = row.get<std::optional<std::int64_t>>("id_equipe_2");
    m.score_equipe_1 = row.get<std::optional<std::int32_t>>("score_equipe_1");
    m.score_equipe_2 = row.get<std::optional<std::int32_t>>("score_equipe_2");
    // The status is set directly because the query filters on 'termine' and does not select
    // statut.
    m.statut = StatutMatch::Termine;
  }
  return matchs;
}

std::vector<MatchHistorique> lister_historique_equipe(sql::Connection& conn,
                                                      std::int64_t id_equipe) {
  KV_INFO_SPAN(kTarget, "lister_historique_equipe",
               {{"id_equipe", id_equipe}, {"equipe_id", id_equipe}});
  KV_DEBUG(kTarget, fmt::format("Historique matchs de l'équipe id={}", id_equipe));
  // The same id is bound six times, once per placeholder: four in the CASE expressions that pick
  // the team's side and two in the WHERE. For team 5 in a match 5 against 8 scored 2 to 1,
  // id_adversaire is 8 and the scores come out 2 then 1. Seen from team 8, they swap to 1 then 2.
  // In a bye, the adversary's id and name are null.
  auto statement = prepare(
      conn,
      "SELECT m.id, m.id_ronde, r.numero AS ronde_numero, "
      "CASE WHEN m.id_equipe_1 = ? THEN m.id_equipe_2 ELSE m.id_equipe_1 END AS id_adversaire, "
      "CASE WHEN m.id_equipe_1 = ? THEN e2.nom ELSE e1.nom END AS nom_adversaire, "
      "CASE WHEN m.id_equipe_1 = ? THEN m.score_equipe_1 ELSE m.score_equipe_2 END "
      "AS score_equipe, "
      "CASE WHEN m.id_equipe_1 = ? THEN m.score_equipe_2 ELSE m.score_equipe_1 END "
      "AS score_adversaire, "
      "m.statut "
      "FROM matchs m "
      "JOIN rondes r ON m.id_ronde = r.id "
      "JOIN equipes e1 ON m.id_equipe_1 = e1.id "
      "LEFT JOIN equipes e2 ON m.id_equipe_2 = e2.id "
      "WHERE m.id_equipe_1 = ? OR m.id_equipe_2 = ? "
      "ORDER BY r.numero, m.id",
      id_equipe, id_equipe, id_equipe, id_equipe, id_equipe, id_equipe);
  std::vector<MatchHistorique> lignes;
  while (statement.step()) {
    // Each row is already seen from the team's side, so resultat derives the outcome from
    // score_equipe against score_adversaire.
    auto ligne = LigneHistorique::from_row(statement.row());
    std::string texte = resultat(ligne);
    lignes.push_back(MatchHistorique::from_ligne(std::move(ligne), std::move(texte)));
  }
  auto historique = lignes;
  KV_DEBUG(kTarget, fmt::format("Historique récupéré pour l'équipe id={}", id_equipe));
  return historique;
}

models::StatistiquesMatchs statistiques_par_tournoi(sql::Connection& conn,
                                                    std::int64_t id_tournoi) {
  KV_INFO_SPAN(kTarget, "statistiques_par_tournoi",
               {{"id_tournoi", id_tournoi}, {"tournoi_id", id_tournoi}});
  KV_DEBUG(kTarget, fmt::format("Statistiques matchs du tournoi id={}", id_tournoi));
  // COUNT(*) without GROUP BY returns one row even when the tournament has no match. SUM over no
  // rows is NULL, so COALESCE turns each tally into 0.
  auto statement = prepare(
      conn,
      "SELECT COUNT(*) AS nb_matchs_total, "
      "COALESCE(SUM(CASE WHEN m.statut = 'termine' THEN 1 ELSE 0 END), 0) AS nb_matchs_joues, "
      "COALESCE(SUM(CASE WHEN m.statut = 'bye' THEN 1 ELSE 0 END), 0) AS nb_matchs_byes, "
      "COALESCE(SUM(CASE WHEN m.statut = 'en_attente' THEN 1 ELSE 0 END), 0) "
      "AS nb_matchs_en_attente "
      "FROM matchs m JOIN rondes r ON m.id_ronde = r.id WHERE r.id_tournoi = ?",
      id_tournoi);
  if (!statement.step()) throw sql::row_not_found();
  return models::StatistiquesMatchs::from_row(statement.row());
}

// Returns true when the round has no en_attente match left, and false as soon as one is pending. A
// round with no match at all also gives true.
bool compter_en_attente(sql::Connection& conn, std::int64_t id_ronde) {
  auto statement = prepare(
      conn, "SELECT COUNT(*) FROM matchs WHERE id_ronde = ? AND statut = 'en_attente'", id_ronde);
  return fetch_scalar<std::int64_t>(statement) == 0;
}

std::int64_t creer(sql::Connection& conn, std::int64_t id_ronde, std::int64_t id_equipe_1,
                   std::optional<std::int64_t> id_equipe_2,
                   std::optional<std::int64_t> arbitre_equipe_id,
                   std::optional<std::int64_t> id_tour,
                   std::optional<std::int32_t> terrain_numero) {
  KV_INFO_SPAN(kTarget, "creer",
               {{"id_equipe_2", logging::display(debug_optional(id_equipe_2))},
                {"arbitre_equipe_id", logging::display(debug_optional(arbitre_equipe_id))},
                {"id_tour", logging::display(debug_optional(id_tour))},
                {"terrain_numero", logging::display(debug_optional(terrain_numero))},
                {"id_ronde", id_ronde},
                {"id_equipe_1", id_equipe_1}});
  KV_DEBUG(kTarget,
           fmt::format("Création match : ronde={}, eq1={}, eq2={}, arbitre={}, tour={}, terrain={}",
                       id_ronde, id_equipe_1, debug_optional(id_equipe_2),
                       debug_optional(arbitre_equipe_id), debug_optional(id_tour),
                       debug_optional(terrain_numero)));
  // A missing second team makes the match a bye at creation; every other match starts en_attente.
  const std::string_view statut = id_equipe_2 ? "en_attente" : "bye";
  prepare(conn,
          "INSERT INTO matchs (id_ronde, id_equipe_1, id_equipe_2, statut, arbitre_equipe_id, "
          "id_tour, terrain_numero) VALUES (?, ?, ?, ?, ?, ?, ?)",
          id_ronde, id_equipe_1, id_equipe_2, statut, arbitre_equipe_id, id_tour, terrain_numero)
      .execute();
  // The rowid is read straight after the insert on the same connection, so it is this match's id.
  const std::int64_t id = conn.last_insert_rowid();
  KV_DEBUG(kTarget, fmt::format("Match créé avec id={}", id));
  return id;
}

void mettre_a_jour_score(sql::Connection& conn, std::int64_t id, std::int32_t score_equipe_1,
                         std::int32_t score_equipe_2) {
  // Recording a score always sets statut to termine and stamps date_resultat with SQLite's current
  // UTC time. A second call therefore overwrites both scores and the date.
  auto statement = prepare(conn,
                           "UPDATE matchs SET score_equipe_1 = ?, score_equipe_2 = ?, "
                           "statut = 'termine', date_resultat = datetime('now') WHERE id = ?",
                           score_equipe_1, score_equipe_2, id);
  // NotFound carries "Match #id" when no match has this id.
  expect_changed(statement, fmt::format("Match #{}", id));
}

}  // namespace db::repository::match_
