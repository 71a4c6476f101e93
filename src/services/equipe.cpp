/*
 * Team and player changes of a tournament: registration, renaming and deletion of teams, adding
 * and removing players, plus a team listing with each team's count of finished two-team matches.
 * The changes first read the team and its tournament and refuse unless the tournament is in the
 * registration phase. inscrire tests the status itself; the others go through exiger_inscription.
 * Team names are trimmed and checked by nom_d_equipe, the repository writes, and created or
 * renamed rows are read back so callers get what was stored. A SQLite UNIQUE violation on a team
 * name becomes a Conflict through est_violation_unicite; any other database error propagates
 * unchanged.
 */
#include "services/equipe.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "db/repository/equipe.hpp"
#include "db/repository/match_.hpp"
#include "db/repository/tournoi.hpp"
#include "models/app_error.hpp"
#include "models/enum_text.hpp"
#include "sql/error.hpp"
#include "text/trim.hpp"

namespace services::equipe {

namespace {

using models::AppError;
using models::tournoi::StatutTournoi;
using models::tournoi::Tournoi;
namespace repo = db::repository::equipe;

// SQLite's extended result code of a violated UNIQUE constraint (SQLITE_CONSTRAINT_UNIQUE).
constexpr int kContrainteUnique = 2067;

// Throws NotFound when no row has this id; the move takes the team out of the optional rather than
// copying its strings.
Equipe equipe_existante(sql::Connection& conn, std::int64_t id) {
  auto equipe = repo::trouver_par_id(conn, id);
  if (!equipe) throw AppError::not_found(fmt::format("Équipe #{}", id));
  return std::move(*equipe);
}

// The team exists but its tournament row does not, so this is reported as an internal error rather
// than as NotFound.
Tournoi tournoi_de(sql::Connection& conn, const Equipe& equipe) {
  auto tournoi = db::repository::tournoi::trouver_par_id(conn, equipe.id_tournoi);
  if (!tournoi) {
    throw AppError::internal(fmt::format("Tournoi #{} de l'équipe introuvable", equipe.id_tournoi));
  }
  return std::move(*tournoi);
}

// Only the registration phase allows changes; `refus` is copied into the error message only when
// refusing.
void exiger_inscription(const Tournoi& tournoi, std::string_view refus) {
  if (tournoi.statut != StatutTournoi::Inscription)
    throw AppError::unprocessable(std::string(refus));
}

// The trimmed team name. A NUL would pass the empty test but break the table's length check
// (SQLite counts up to the first NUL): the client's mistake, refused as such.
std::string_view nom_d_equipe(std::string_view recu, std::string_view refus_vide) {
  // Trimming comes before the empty test, so a name made only of Unicode spaces is refused as
  // empty. The returned view points into `recu`, which must outlive it.
  const std::string_view nom = text::trim_unicode_whitespace(recu);
  if (nom.empty()) throw AppError::bad_request(std::string(refus_vide));
  if (nom.find('\0') != std::string_view::npos) {
    throw AppError::bad_request("Le nom de l'équipe ne peut pas contenir de caractère nul");
  }
  return nom;
}

}  // namespace

json::Value EquipeAvecMatchsJoues::to_value() const {
  json::Value j = json::Value::object();
  j["id"] = id;
  j["id_tournoi"] = id_tournoi;
  j["nom"] = nom;
  j["points"] = points;
  j["nb_victoires"] = nb_victoires;
  j["nb_defaites"] = nb_defaites;
  j["nb_byes"] = nb_byes;
  j["buchholz"] = buchholz;  // a non-finite value is written as null
  j["buchholz_tronque"] = buchholz_tronque;
  j["nb_matchs_joues"] = nb_matchs_joues;
  return j;
}

std::vector<EquipeAvecMatchsJoues> lister_avec_matchs_joues(sql::Connection& conn,
                                                            std::int64_t id_tournoi) {
  const auto equipes = repo::lister_par_tournoi(conn, id_tournoi);
  const auto matchs = db::repository::match_::lister_par_tournoi(conn, id_tournoi);

  // Team id -> finished matches. Byes (no second team) and matches that are not Termine are
  // skipped; each remaining match adds one to both of its teams.
  std::unordered_map<std::int64_t, std::int64_t> joues;
  for (const auto& m : matchs) {
    if (m.statut != models::match_::StatutMatch::Termine || !m.id_equipe_2) continue;
    ++joues[m.id_equipe_1];
    ++joues[*m.id_equipe_2];
  }

  std::vector<EquipeAvecMatchsJoues> liste;
  liste.reserve(equipes.size());
  for (const auto& e : equipes) {
    // A team with no finished match has no entry in the map and gets 0.
    const auto it = joues.find(e.id);
    liste.push_back({e.id, e.id_tournoi, e.nom, e.points, e.nb_victoires, e.nb_defaites, e.nb_byes,
                     e.buchholz, e.buchholz_tronque, it == joues.end() ? 0 : it->second});
  }
  return liste;
}

// Compares the extended code, not the base one, so NOT NULL, CHECK or foreign-key failures, which
// share SQLITE_CONSTRAINT, are not mistaken for a duplicate name.
bool est_violation_unicite(const sql::Error& error) noexcept {
  return error.extended_code() == kContrainteUnique;
}

Equipe inscrire(sql::Connection& conn, std::int64_t id_tournoi, std::string_view nom_recu) {
  const auto tournoi = db::repository::tournoi::trouver_par_id(conn, id_tournoi);
  if (!tournoi) throw AppError::not_found(fmt::format("Tournoi #{}", id_tournoi));
  if (tournoi->statut != StatutTournoi::Inscription) {
    throw AppError::unprocessable(
        fmt::format("Le tournoi #{} n'est pas en phase d'inscription (statut actuel: {}). Les "
                    "inscriptions sont fermées.",
                    id_tournoi, models::text(tournoi->statut)));
  }
  const std::string_view nom = nom_d_equipe(nom_recu, "Le nom de l'équipe est obligatoire");
  // Declared outside the try so the read-back below can use it.
  std::int64_t id = 0;
  try {
    id = repo::creer(conn, id_tournoi, nom);
  } catch (const sql::Error& e) {
    // Only a UNIQUE violation becomes a Conflict quoting the trimmed name; every other SQL error
    // is rethrown as it was.
    if (!est_violation_unicite(e)) throw;
    throw AppError::conflict(
        fmt::format("Une équipe nommée '{}' est déjà inscrite dans ce tournoi", nom));
  }
  // Read back so the returned team holds the stored row under the id the insert produced.
  auto equipe = repo::trouver_par_id(conn, id);
  if (!equipe) throw AppError::internal("Équipe créée introuvable");
  return std::move(*equipe);
}

Renommage renommer(sql::Connection& conn, std::int64_t id, std::string_view nom_recu) {
  // The team is read before the update, and its old name is kept from this read for Renommage.
  Equipe avant = equipe_existante(conn, id);
  exiger_inscription(tournoi_de(conn, avant),
                     "Les équipes ne peuvent être modifiées qu'en phase d'inscription. Le tournoi "
                     "est déjà démarré.");
  const std::string_view nom = nom_d_equipe(nom_recu, "Le nom de l'équipe ne peut pas être vide");
  try {
    repo::modifier_nom(conn, id, nom);
  } catch (const sql::Error& e) {
    if (!est_violation_unicite(e)) throw;
    throw AppError::conflict(
        fmt::format("Une équipe nommée '{}' existe déjà dans ce tournoi", nom));
  }
  auto apres = repo::trouver_par_id(conn, id);
  if (!apres) throw AppError::internal("Équipe introuvable après mise à jour");
  // `avant` is not used after this, so its name is moved rather than copied.
  return {std::move(*apres), std::move(avant.nom)};
}

Equipe supprimer(sql::Connection& conn, std::int64_t id) {
  Equipe equipe = equipe_existante(conn, id);
  exiger_inscription(tournoi_de(conn, equipe),
                     "Les équipes ne peuvent être supprimées qu'en phase d'inscription. Le "
                     "tournoi est déjà démarré.");
  // The returned team is the copy read before deletion.
  repo::supprimer(conn, id);
  return equipe;
}

Joueur ajouter_joueur(sql::Connection& conn, std::int64_t id_equipe, std::string_view prenom_recu,
                      std::string_view nom_recu) {
  const Equipe equipe = equipe_existante(conn, id_equipe);
  const Tournoi tournoi = tournoi_de(conn, equipe);
  exiger_inscription(tournoi,
                     "Les joueurs ne peuvent être ajoutés qu'en phase d'inscription. Le tournoi "
                     "est déjà démarré.");
  const std::string_view prenom = text::trim_unicode_whitespace(prenom_recu);
  const std::string_view nom = text::trim_unicode_whitespace(nom_recu);
  if (prenom.empty()) throw AppError::bad_request("Le prénom du joueur est obligatoire");
  if (nom.empty()) throw AppError::bad_request("Le nom du joueur est obligatoire");
  // The count is taken before the insert and the limit is inclusive: with nb_joueurs_par_equipe 2
  // and two players already there, the third is refused.
  if (repo::compter_joueurs(conn, id_equipe) >= tournoi.nb_joueurs_par_equipe) {
    throw AppError::unprocessable(
        fmt::format("L'équipe '{}' a atteint le maximum de {} joueurs autorisés pour ce tournoi.",
                    equipe.nom, tournoi.nb_joueurs_par_equipe));
  }
  const std::int64_t id = repo::ajouter_joueur(conn, id_equipe, prenom, nom);
  auto joueur = repo::trouver_joueur_par_id(conn, id);
  if (!joueur) throw AppError::internal("Joueur créé introuvable");
  return std::move(*joueur);
}

Joueur supprimer_joueur(sql::Connection& conn, std::int64_t id) {
  auto joueur = repo::trouver_joueur_par_id(conn, id);
  if (!joueur) throw AppError::not_found(fmt::format("Joueur #{}", id));
  // A player whose team row is missing is an inconsistency, reported as an internal error.
  const auto equipe = repo::trouver_par_id(conn, joueur->id_equipe);
  if (!equipe) {
    throw AppError::internal(fmt::format("Équipe #{} du joueur introuvable", joueur->id_equipe));
  }
  exiger_inscription(tournoi_de(conn, *equipe),
                     "Les joueurs ne peuvent être supprimés qu'en phase d'inscription. Le tournoi "
                     "est déjà démarré.");
  repo::supprimer_joueur(conn, id);
  return std::move(*joueur);
}

// Passes straight to the repository, with no tournament status check here.
void crediter_bye(sql::Connection& conn, std::int64_t id, std::int32_t points_bye) {
  repo::crediter_bye(conn, id, points_bye);
}

}  // namespace services::equipe
