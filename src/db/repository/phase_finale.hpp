#pragma once

// The knockout stage: final phases (table phases_finales), their knockout tours
// (tours_eliminatoires) and the tours' matches (matchs_eliminatoires), and the bracket view
// assembled from the three. One statement per call on the connection given (a creation or a
// score entry adds a second one to read the row back), so a caller that needs several steps to
// be atomic runs them in one write unit.
// Failures: sql::Error for any SQL failure (constraints, decoding), models::AppError as stated.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/phase_finale.hpp"
#include "sql/connection.hpp"

namespace db::repository::phase_finale {

using models::phase_finale::GroupeBracket;
using models::phase_finale::MatchEliminatoire;
using models::phase_finale::ModeAppariement;
using models::phase_finale::PhaseFinale;
using models::phase_finale::PhaseFinaleAvecBracket;
using models::phase_finale::StatutPhaseFinale;
using models::phase_finale::TourEliminatoire;

// Phases.

// A new phase "en_attente", read back. A second phase for the tournament (UNIQUE) or an unknown
// tournament (FOREIGN KEY) is a sql::Error. InternalError "Phase finale introuvable après
// insertion" when the new row cannot be read back.
PhaseFinale creer(sql::Connection& conn, std::int64_t id_tournoi, std::int64_t nb_qualifies_haut,
                  ModeAppariement mode_appariement);
std::optional<PhaseFinale> get_par_id(sql::Connection& conn, std::int64_t id);
std::optional<PhaseFinale> get_par_tournoi(sql::Connection& conn, std::int64_t id_tournoi);
// Any status on any row. NotFound "Phase finale #{id}".
void mettre_a_jour_statut(sql::Connection& conn, std::int64_t id, StatutPhaseFinale statut);

// Knockout tours.

// A new tour "en_attente", read back. The same (phase, group, numero) twice is a sql::Error.
// InternalError "Tour éliminatoire introuvable après insertion".
TourEliminatoire creer_tour(sql::Connection& conn, std::int64_t id_phase, GroupeBracket groupe,
                            std::int32_t numero, std::string_view nom, std::int32_t nb_terrains);
std::optional<TourEliminatoire> get_tour_par_id(sql::Connection& conn, std::int64_t id);
// By group text ("bas" before "haut"), then numero.
std::vector<TourEliminatoire> get_tours_par_phase(sql::Connection& conn, std::int64_t id_phase);
// NotFound "Tour éliminatoire #{id_tour}".
void mettre_a_jour_statut_tour(sql::Connection& conn, std::int64_t id_tour,
                               StatutPhaseFinale statut);

// Knockout matches.

// A new match "en_attente" without winner or scores, read back. Nothing checks that a bye has
// no second team. InternalError "Match éliminatoire introuvable après insertion".
MatchEliminatoire creer_match(sql::Connection& conn, std::int64_t id_tour,
                              std::optional<std::int64_t> equipe1_id,
                              std::optional<std::int64_t> equipe2_id,
                              std::optional<std::int32_t> terrain_numero,
                              std::int32_t position_bracket, bool est_bye);
std::optional<MatchEliminatoire> get_match_par_id(sql::Connection& conn, std::int64_t id);
// By ascending position_bracket.
std::vector<MatchEliminatoire> get_matchs_par_tour(sql::Connection& conn, std::int64_t id_tour);
// Stores both set lists whole, the winner and "termine", only while the match is still
// "en_attente": a match has one score and it is never overwritten. NotFound "Match éliminatoire
// #{id}"; Conflict "Le score de ce match a déjà été saisi" when it already has one. Returns the
// match read back (InternalError "Match éliminatoire introuvable après mise à jour").
MatchEliminatoire saisir_score(sql::Connection& conn, std::int64_t id_match,
                               const std::vector<std::uint32_t>& score_sets_equipe_1,
                               const std::vector<std::uint32_t>& score_sets_equipe_2,
                               std::int64_t gagnant_id);
// The winner and "termine", scores untouched (a bye). NotFound "Match éliminatoire #{id}".
void marquer_vainqueur(sql::Connection& conn, std::int64_t id_match, std::int64_t gagnant_id);
// True when no match of the tour lacks a winner (a tour without matches included).
bool tous_termines(sql::Connection& conn, std::int64_t id_tour);

// The stored form of a set list: compact JSON array text, "[25,22,15]", "[]".
std::string texte_sets(const std::vector<std::uint32_t>& sets);
// Its debug form, as spans record it: "[25, 22, 15]".
std::string debug_sets(const std::vector<std::uint32_t>& sets);

// Bracket view.

// The phase with its tours per group (first to latest), each with its matches by position.
// NotFound "Phase finale #{id_phase}".
PhaseFinaleAvecBracket get_avec_bracket(sql::Connection& conn, std::int64_t id_phase);

}  // namespace db::repository::phase_finale
