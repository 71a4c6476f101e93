/*
 * Stores and reads the knockout stage in three tables: phases, their tours and the tours' matches.
 * Each table has a fixed column list, and every lookup extends it with its own WHERE or ORDER BY.
 * Each creation inserts a row with status 'en_attente', takes its id from the connection's last
 * inserted rowid and reads the whole row back through the matching get_*_par_id, so the caller
 * also gets the columns the INSERT leaves to the table. Status and score writes check how many
 * rows changed to tell a missing id apart. get_avec_bracket is the one call that combines the
 * three tables: it queries the phase, then its tours, then each tour's matches.
 */
#include "db/repository/phase_finale.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/repository/detail.hpp"
#include "logging/logging.hpp"
#include "models/enum_text.hpp"

namespace db::repository::phase_finale {

using namespace detail;
using models::AppError;

namespace {

// Logging target shared by every span and debug event of this repository.
constexpr std::string_view kTarget = "korvane::db::repository::phase_finale";

// Column list for every read of phases_finales; get_par_id and get_par_tournoi only append their
// WHERE clause, so a column added here reaches both.
constexpr std::string_view kSelectPhase =
    "SELECT id, id_tournoi, statut, nb_qualifies_haut, mode_appariement, date_creation "
    "FROM phases_finales";
// Column list for every read of tours_eliminatoires, extended by get_tour_par_id and
// get_tours_par_phase.
constexpr std::string_view kSelectTour =
    "SELECT id, id_phase_finale, groupe, numero, nom, statut, nb_terrains "
    "FROM tours_eliminatoires";
// Column list for every read of matchs_eliminatoires; the two set scores come back as the text
// texte_sets wrote.
constexpr std::string_view kSelectMatch =
    "SELECT id, id_tour, id_equipe_1, id_equipe_2, terrain_numero, position_bracket, est_bye, "
    "gagnant_id, score_sets_equipe_1, score_sets_equipe_2, statut FROM matchs_eliminatoires";

// NotFound message shared by saisir_score and marquer_vainqueur, so both report a missing match
// the same way, e.g. "Match éliminatoire #42".
std::string match_introuvable(std::int64_t id) {
  return fmt::format("Match éliminatoire #{}", id);
}

}  // namespace

// Phases.

PhaseFinale creer(sql::Connection& conn, std::int64_t id_tournoi, std::int64_t nb_qualifies_haut,
                  ModeAppariement mode_appariement) {
  // The span records the mode by its debug name, while the row stores models::to_string of it.
  KV_INFO_SPAN(
      kTarget, "creer",
      {{"nb_qualifies_haut", nb_qualifies_haut},
       {"mode_appariement", logging::display(std::string(models::debug_name(mode_appariement)))}});
  KV_DEBUG(kTarget, fmt::format("Création phase finale : tournoi={}, nb_qualifies_haut={}",
                                id_tournoi, nb_qualifies_haut));
  prepare(conn,
          "INSERT INTO phases_finales (id_tournoi, nb_qualifies_haut, mode_appariement, statut) "
          "VALUES (?, ?, ?, 'en_attente')",
          id_tournoi, nb_qualifies_haut, models::to_string(mode_appariement))
      .execute();
  // Read right after execute, before any other insert on this connection, since the rowid belongs
  // to the latest insert made on it.
  const std::int64_t id = conn.last_insert_rowid();
  KV_DEBUG(kTarget, fmt::format("Phase finale créée avec id={}", id));
  // The read-back is a second statement; without it the returned phase would lack id-derived and
  // table-filled columns such as date_creation, which the INSERT does not set.
  auto phase = get_par_id(conn, id);
  if (!phase) throw AppError::internal("Phase finale introuvable après insertion");
  return std::move(*phase);
}

// No span here: creer and get_avec_bracket call it inside their own.
std::optional<PhaseFinale> get_par_id(sql::Connection& conn, std::int64_t id) {
  auto statement = prepare(conn, fmt::format("{} WHERE id = ?", kSelectPhase), id);
  return fetch_optional<PhaseFinale>(statement);
}

std::optional<PhaseFinale> get_par_tournoi(sql::Connection& conn, std::int64_t id_tournoi) {
  KV_INFO_SPAN(kTarget, "get_par_tournoi");
  KV_DEBUG(kTarget, fmt::format("Recherche phase finale du tournoi id={}", id_tournoi));
  // fetch_optional yields no phase when the tournament has none.
  auto statement = prepare(conn, fmt::format("{} WHERE id_tournoi = ?", kSelectPhase), id_tournoi);
  return fetch_optional<PhaseFinale>(statement);
}

void mettre_a_jour_statut(sql::Connection& conn, std::int64_t id, StatutPhaseFinale statut) {
  KV_INFO_SPAN(kTarget, "mettre_a_jour_statut");
  // The status is stored as its text form, the same form mettre_a_jour_statut_tour writes for
  // tours.
  const std::string_view texte = models::text(statut);
  KV_DEBUG(kTarget, fmt::format("Mise à jour statut phase {} → {}", id, texte));
  auto statement = prepare(conn, "UPDATE phases_finales SET statut = ? WHERE id = ?", texte, id);
  // Zero rows changed means no phase has this id, and it becomes the NotFound.
  expect_changed(statement, fmt::format("Phase finale #{}", id));
}

// Knockout tours.

TourEliminatoire creer_tour(sql::Connection& conn, std::int64_t id_phase, GroupeBracket groupe,
                            std::int32_t numero, std::string_view nom, std::int32_t nb_terrains) {
  KV_INFO_SPAN(kTarget, "creer_tour",
               {{"nom", nom}, {"nb_terrains", nb_terrains}, {"groupe", models::text(groupe)}});
  KV_DEBUG(kTarget, fmt::format("Création tour : phase={}, groupe={}, numero={}, nom={}", id_phase,
                                models::text(groupe), numero, nom));
  // statut is fixed to 'en_attente' in the SQL text, so a tour never starts in another status.
  prepare(conn,
          "INSERT INTO tours_eliminatoires (id_phase_finale, groupe, numero, nom, statut, "
          "nb_terrains) VALUES (?, ?, ?, ?, 'en_attente', ?)",
          id_phase, models::text(groupe), numero, nom, nb_terrains)
      .execute();
  // Same read-back as creer: the rowid is taken before any other statement runs on the connection.
  auto tour = get_tour_par_id(conn, conn.last_insert_rowid());
  if (!tour) throw AppError::internal("Tour éliminatoire introuvable après insertion");
  return std::move(*tour);
}

std::optional<TourEliminatoire> get_tour_par_id(sql::Connection& conn, std::int64_t id) {
  auto statement = prepare(conn, fmt::format("{} WHERE id = ?", kSelectTour), id);
  return fetch_optional<TourEliminatoire>(statement);
}

std::vector<TourEliminatoire> get_tours_par_phase(sql::Connection& conn, std::int64_t id_phase) {
  KV_INFO_SPAN(kTarget, "get_tours_par_phase");
  KV_DEBUG(kTarget, fmt::format("Listing tours de la phase id={}", id_phase));
  // Sorting on the stored group text puts "bas" before "haut", and within a group numero gives
  // first to latest, which get_avec_bracket keeps when it splits the list.
  auto statement = prepare(
      conn, fmt::format("{} WHERE id_phase_finale = ? ORDER BY groupe, numero", kSelectTour),
      id_phase);
  auto tours = fetch_all<TourEliminatoire>(statement);
  KV_DEBUG(kTarget, fmt::format("Tours trouvés : {}", tours.size()));
  return tours;
}

void mettre_a_jour_statut_tour(sql::Connection& conn, std::int64_t id_tour,
                               StatutPhaseFinale statut) {
  KV_INFO_SPAN(kTarget, "mettre_a_jour_statut_tour",
               {{"statut", logging::display(std::string(models::debug_name(statut)))}});
  const std::string_view texte = models::text(statut);
  KV_DEBUG(kTarget, fmt::format("Mise à jour statut tour {} → {}", id_tour, texte));
  auto statement =
      prepare(conn, "UPDATE tours_eliminatoires SET statut = ? WHERE id = ?", texte, id_tour);
  // A missing tour changes no row and becomes NotFound "Tour éliminatoire #id".
  expect_changed(statement, fmt::format("Tour éliminatoire #{}", id_tour));
}

// Knockout matches.

MatchEliminatoire creer_match(sql::Connection& conn, std::int64_t id_tour,
                              std::optional<std::int64_t> equipe1_id,
                              std::optional<std::int64_t> equipe2_id,
                              std::optional<std::int32_t> terrain_numero,
                              std::int32_t position_bracket, bool est_bye) {
  KV_INFO_SPAN(kTarget, "creer_match",
               {{"equipe1_id", logging::display(debug_optional(equipe1_id))},
                {"equipe2_id", logging::display(debug_optional(equipe2_id))},
                {"terrain_numero", logging::display(debug_optional(terrain_numero))},
                {"position_bracket", position_bracket}});
  KV_DEBUG(kTarget,
           fmt::format("Création match éliminatoire : tour={}, est_bye={}", id_tour, est_bye));
  // gagnant_id and the set scores are left out of the INSERT, so tous_termines counts the new
  // match as unfinished until a winner is written.
  prepare(conn,
          "INSERT INTO matchs_eliminatoires (id_tour, id_equipe_1, id_equipe_2, terrain_numero, "
          "position_bracket, est_bye, statut) VALUES (?, ?, ?, ?, ?, ?, 'en_attente')",
          id_tour, equipe1_id, equipe2_id, terrain_numero, position_bracket, est_bye)
      .execute();
  auto match = get_match_par_id(conn, conn.last_insert_rowid());
  if (!match) throw AppError::internal("Match éliminatoire introuvable après insertion");
  return std::move(*match);
}

std::optional<MatchEliminatoire> get_match_par_id(sql::Connection& conn, std::int64_t id) {
  auto statement = prepare(conn, fmt::format("{} WHERE id = ?", kSelectMatch), id);
  return fetch_optional<MatchEliminatoire>(statement);
}

std::vector<MatchEliminatoire> get_matchs_par_tour(sql::Connection& conn, std::int64_t id_tour) {
  KV_INFO_SPAN(kTarget, "get_matchs_par_tour");
  KV_DEBUG(kTarget, fmt::format("Listing matchs du tour id={}", id_tour));
  // position_bracket orders the matches, so the bracket view shows them in slot order.
  auto statement = prepare(
      conn, fmt::format("{} WHERE id_tour = ? ORDER BY position_bracket", kSelectMatch), id_tour);
  auto matchs = fetch_all<MatchEliminatoire>(statement);
  KV_DEBUG(kTarget, fmt::format("Matchs éliminatoires trouvés : {}", matchs.size()));
  return matchs;
}

MatchEliminatoire saisir_score(sql::Connection& conn, std::int64_t id_match,
                               const std::vector<std::uint32_t>& score_sets_equipe_1,
                               const std::vector<std::uint32_t>& score_sets_equipe_2,
                               std::int64_t gagnant_id) {
  KV_INFO_SPAN(kTarget, "saisir_score",
               {{"score_sets_equipe_1", logging::display(debug_sets(score_sets_equipe_1))},
                {"score_sets_equipe_2", logging::display(debug_sets(score_sets_equipe_2))}});
  KV_DEBUG(kTarget, fmt::format("Saisie score match éliminatoire id={}", id_match));
  // Both lists are turned into stored text first, e.g. {25, 22} and {20, 25} give "[25,22]" and
  // "[20,25]"; an empty list is stored as "[]".
  const std::string texte_1 = texte_sets(score_sets_equipe_1);
  const std::string texte_2 = texte_sets(score_sets_equipe_2);
  // Only a match still waiting for its result takes one: of two entries, the later finds it
  // scored and is refused instead of overwriting the first.
  auto statement = prepare(conn,
                           "UPDATE matchs_eliminatoires SET score_sets_equipe_1 = ?, "
                           "score_sets_equipe_2 = ?, gagnant_id = ?, statut = 'termine' "
                           "WHERE id = ? AND statut = 'en_attente'",
                           texte_1, texte_2, gagnant_id, id_match);
  // Zero changed rows has two causes, told apart by a second read: no such match gives NotFound,
  // while an existing one is already 'termine' and gives Conflict. A bye closed by
  // marquer_vainqueur is 'termine' too, so a score entry on it is refused the same way.
  if (statement.execute() == 0) {
    if (!get_match_par_id(conn, id_match)) throw AppError::not_found(match_introuvable(id_match));
    throw AppError::conflict("Le score de ce match a déjà été saisi");
  }
  // Read back so the caller gets the stored set texts and status rather than its own arguments.
  auto match = get_match_par_id(conn, id_match);
  if (!match) throw AppError::internal("Match éliminatoire introuvable après mise à jour");
  return std::move(*match);
}

void marquer_vainqueur(sql::Connection& conn, std::int64_t id_match, std::int64_t gagnant_id) {
  KV_INFO_SPAN(kTarget, "marquer_vainqueur");
  KV_DEBUG(kTarget, fmt::format("Marquage vainqueur match éliminatoire id={}, gagnant={}", id_match,
                                gagnant_id));
  // Unlike saisir_score there is no statut condition: the winner is written and the status set to
  // 'termine' whatever the match's current state, and the set scores keep what they held.
  auto statement = prepare(
      conn, "UPDATE matchs_eliminatoires SET gagnant_id = ?, statut = 'termine' WHERE id = ?",
      gagnant_id, id_match);
  expect_changed(statement, match_introuvable(id_match));
}

bool tous_termines(sql::Connection& conn, std::int64_t id_tour) {
  KV_INFO_SPAN(kTarget, "tous_termines");
  KV_DEBUG(kTarget,
           fmt::format("Vérification si tous les matchs du tour {} sont terminés", id_tour));
  // Finished here means having a winner, not having status 'termine'; both writers set the two
  // together. A tour with three matches, one of them without gagnant_id, counts 1 and returns
  // false.
  auto statement = prepare(
      conn, "SELECT COUNT(*) FROM matchs_eliminatoires WHERE id_tour = ? AND gagnant_id IS NULL",
      id_tour);
  return fetch_scalar<std::int64_t>(statement) == 0;
}

std::string texte_sets(const std::vector<std::uint32_t>& sets) {
  // Separator "," with no space: {25, 22, 15} becomes "[25,22,15]".
  return fmt::format("[{}]", fmt::join(sets, ","));
}

std::string debug_sets(const std::vector<std::uint32_t>& sets) {
  // Same brackets as texte_sets but with ", " between values, as the spans record them.
  return fmt::format("[{}]", fmt::join(sets, ", "));
}

// Bracket view.

PhaseFinaleAvecBracket get_avec_bracket(sql::Connection& conn, std::int64_t id_phase) {
  KV_INFO_SPAN(kTarget, "get_avec_bracket");
  KV_DEBUG(kTarget, fmt::format("Chargement bracket complet pour phase id={}", id_phase));
  // A missing phase is NotFound before any tour is read.
  auto phase = get_par_id(conn, id_phase);
  if (!phase) throw AppError::not_found(fmt::format("Phase finale #{}", id_phase));
  PhaseFinaleAvecBracket vue{std::move(*phase), {}, {}};
  // One query for the tours, then one per tour for its matches: a phase with 6 tours costs 8
  // statements in all.
  for (auto& tour : get_tours_par_phase(conn, id_phase)) {
    // tour.id here and tour.groupe on the next line are read before tour is moved into the view.
    auto matchs = get_matchs_par_tour(conn, tour.id);
    // Any group other than Bas lands in haut.
    auto& groupe = tour.groupe == GroupeBracket::Bas ? vue.bas : vue.haut;
    groupe.tours.push_back({std::move(tour), std::move(matchs)});
  }
  return vue;
}

}  // namespace db::repository::phase_finale
