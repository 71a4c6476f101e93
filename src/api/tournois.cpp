/*
 * Serves the tournament endpoints. Creation checks the body in verifier_creation before any
 * database access and fills defaults in nouveau_tournoi. It then asks services::tournoi to insert
 * only if no tournament is active, in one write unit. Start, close and team registration also run
 * in changer and return a Changement holding the reply and after-store actions: a log line, plus a
 * broadcast for the three tournament changes only. Reads run in db::read and use tournoi_existant
 * to answer NotFound for an unknown id.
 */
#include "api/tournois.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>

#include "api/changement.hpp"
#include "api/evenement.hpp"
#include "db/repository/ronde.hpp"
#include "db/repository/tournoi.hpp"
#include "db/unit_of_work.hpp"
#include "models/app_error.hpp"
#include "models/datetime.hpp"
#include "models/tournoi.hpp"
#include "services/classement.hpp"
#include "services/equipe.hpp"
#include "services/tournoi.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace api::tournois {

namespace {

using models::AppError;
using models::payloads::NouveauTournoi;
using models::tournoi::Tournoi;
namespace repo = db::repository::tournoi;

// Creation's defaults: constants of this endpoint, not of the configuration.
constexpr std::string_view kSportParDefaut = "volleyball";
// Used only when the creation body omits the field; the body's values are bound-checked, these are
// not.
constexpr std::int32_t kJoueursParDefaut = 4;
constexpr std::int32_t kTerrainsParDefaut = 1;
constexpr std::int32_t kPointsVictoireParDefaut = 3;
constexpr std::int32_t kPointsDefaiteParDefaut = 1;
constexpr std::int32_t kPointsByeParDefaut = 2;

// One number of the body: refused below `min` with `texte_min`, above `max` with `texte_max`
// (each with the value received in place of {}).
struct Borne {
  // A reference into the payload: the Borne array lives only within verifier_creation, while the
  // payload outlives it.
  const std::optional<std::int32_t>& valeur;
  // Both bounds are inclusive: a value equal to min or max passes.
  std::int32_t min;
  std::int32_t max;
  // Formatted with fmt::runtime, so the text's format is checked only when a value is refused, and
  // a bad text would throw then.
  std::string_view texte_min;
  std::string_view texte_max;
};

// An absent value is skipped, since the defaults are applied later. Example: nb_rondes 25 against
// 1..20 throws bad_request "Le nombre de rondes doit être entre 1 et 20 (reçu: 25)".
void verifier(const Borne& b) {
  if (!b.valeur) return;
  const auto refus = [&](std::string_view texte) {
    return AppError::bad_request(fmt::format(fmt::runtime(texte), *b.valeur));
  };
  if (*b.valeur < b.min) throw refus(b.texte_min);
  if (*b.valeur > b.max) throw refus(b.texte_max);
}

// Checks a creation body before the database is touched: the trimmed name first, then each
// number present in a fixed order; the first fault is the one answered. Returns the trimmed name.
std::string verifier_creation(const NouveauTournoi& p) {
  // Example: "  ab  " trims to "ab", two code points, and is refused by the length check below.
  const std::string_view nom = text::trim_unicode_whitespace(p.nom);
  if (nom.empty()) throw AppError::bad_request("Le nom du tournoi est obligatoire");
  // Characters, as the table's length check counts them.
  if (text::count_code_points(nom) < 3) {
    throw AppError::bad_request("Le nom du tournoi doit avoir au moins 3 caractères");
  }
  // The table's check stops counting at a NUL: such a name would fail it after passing ours.
  if (nom.find('\0') != std::string_view::npos) {
    throw AppError::bad_request("Le nom du tournoi ne peut pas contenir de caractère nul");
  }

  // With max at the 32-bit maximum no value can exceed it, so nb_terrains is only bounded below
  // and its second text never shows.
  constexpr std::int32_t kSansLimite = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kPointsMax = services::tournoi::kPointsMax;
  // Points are bounded so that no team total can leave 32 bits (services::tournoi).
  const Borne bornes[] = {
      {p.nb_joueurs_par_equipe, 1, 20,
       "Le nombre de joueurs par équipe doit être entre 1 et 20 (reçu: {})",
       "Le nombre de joueurs par équipe doit être entre 1 et 20 (reçu: {})"},
      {p.nb_rondes, 1, 20, "Le nombre de rondes doit être entre 1 et 20 (reçu: {})",
       "Le nombre de rondes doit être entre 1 et 20 (reçu: {})"},
      {p.nb_terrains, 1, kSansLimite, "Le nombre de terrains doit être au moins 1 (reçu: {})",
       "Le nombre de terrains doit être au moins 1 (reçu: {})"},
      {p.points_victoire, 1, kPointsMax,
       "Les points de victoire doivent être supérieurs à 0 (reçu: {})",
       "Les points de victoire ne doivent pas dépasser 1000000 (reçu: {})"},
      {p.points_defaite, 1, kPointsMax,
       "Les points de défaite doivent être supérieurs à 0 (reçu: {})",
       "Les points de défaite ne doivent pas dépasser 1000000 (reçu: {})"},
      {p.points_bye, 1, kPointsMax, "Les points de bye doivent être supérieurs à 0 (reçu: {})",
       "Les points de bye ne doivent pas dépasser 1000000 (reçu: {})"},
  };
  // Ties the constant to the literal 1000000 in the texts above, so changing one alone fails the
  // build.
  static_assert(services::tournoi::kPointsMax == 1'000'000, "the refusal texts name the bound");
  // Array order is the check order: players, rounds, courts, then win, loss and bye points.
  for (const Borne& b : bornes) verifier(b);
  // A trimmed copy is returned, and the caller stores it instead of the raw p.nom.
  return std::string(nom);
}

Tournoi nouveau_tournoi(const NouveauTournoi& p, std::string nom) {
  // Every new tournament starts in Inscription, dated now in UTC; only fields absent from the body
  // take defaults.
  Tournoi t;
  t.nom = std::move(nom);
  // The sport is taken as sent, neither trimmed nor checked.
  t.sport = p.sport ? *p.sport : std::string(kSportParDefaut);
  t.date_creation = models::datetime::DateTime::now_utc();
  t.statut = models::tournoi::StatutTournoi::Inscription;
  t.nb_rondes = p.nb_rondes.value_or(0);  // 0: fixed at start from the team count
  t.nb_joueurs_par_equipe = p.nb_joueurs_par_equipe.value_or(kJoueursParDefaut);
  t.nb_terrains = p.nb_terrains.value_or(kTerrainsParDefaut);
  t.points_victoire = p.points_victoire.value_or(kPointsVictoireParDefaut);
  t.points_defaite = p.points_defaite.value_or(kPointsDefaiteParDefaut);
  t.points_bye = p.points_bye.value_or(kPointsByeParDefaut);
  return t;
}

Tournoi tournoi_existant(sql::Connection& c, std::int64_t id) {
  auto tournoi = repo::trouver_par_id(c, id);
  if (!tournoi) throw AppError::not_found(fmt::format("Tournoi #{}", id));
  return std::move(*tournoi);
}

// The event data shared by the creation, start and close broadcasts.
json::Value evenement_tournoi(std::int64_t id) {
  return json::Value{{"tournoi_id", id}};
}

json::Value message_et_tournoi(std::string_view message, const Tournoi& tournoi) {
  json::Value reponse = json::Value::object();
  reponse["message"] = message;
  reponse["tournoi"] = tournoi.to_value();
  return reponse;
}

}  // namespace

void champs_creer_tournoi(logging::Span& span, const NouveauTournoi& payload) {
  // Records payload.nom as received, untrimmed.
  span.record("nom", logging::display(payload.nom));
}

Reply creer_tournoi(AppState state, NouveauTournoi payload) {
  // Checked before changer, so a bad body opens no write unit.
  std::string nom = verifier_creation(payload);
  // The test for an active tournament and the insert share one write unit: two creations
  // cannot both find none.
  return changer(state, [&](sql::Connection& c) {
    // Empty when a tournament is already active, in which case nothing is inserted.
    const auto cree =
        services::tournoi::creer_si_aucun_actif(c, nouveau_tournoi(payload, std::move(nom)));
    if (!cree) {
      KV_WARN(kTarget, "Tentative de création d'un tournoi alors qu'un tournoi est déjà actif");
      throw AppError::conflict(
          "Un tournoi est déjà en cours ou en phase d'inscription. Clôturez-le avant d'en créer "
          "un nouveau.");
    }
    // The log capture copies id, name and sport, so the line needs nothing from `cree` when it is
    // said.
    return Changement{cree->into_response(201),
                      {[id = cree->id, nom = cree->nom, sport = cree->sport] {
                         KV_INFO(kTarget, fmt::format("Tournoi créé : id={}, nom='{}', sport='{}'",
                                                      id, nom, sport));
                       },
                       diffusion(state, {"tournoi_cree", evenement_tournoi(cree->id)})}};
  });
}

Reply lister_tournois(AppState state) {
  const auto tournois =
      db::read(*state.pool, [](sql::Connection& c) { return repo::lister_tous(c); });
  json::Value liste = json::Value::array();
  for (const auto& t : tournois) liste.push_back(t.to_value());
  json::Value reponse = json::Value::object();
  reponse["total"] = tournois.size();
  reponse["tournois"] = std::move(liste);
  return reponse;
}

Reply tournoi_actif(AppState state) {
  const auto actif =
      db::read(*state.pool, [](sql::Connection& c) { return repo::trouver_actif(c); });
  // No active tournament is a NotFound, not an empty body.
  if (!actif) throw AppError::not_found("Aucun tournoi actif");
  return actif->into_response();
}

Reply get_tournoi(AppState state, std::int64_t id) {
  return db::read(*state.pool, [&](sql::Connection& c) { return tournoi_existant(c, id); })
      .into_response();
}

Reply demarrer_tournoi(AppState state, std::int64_t id) {
  // The team count, the round count and the status change together or not at all.
  return changer(state, [&](sql::Connection& c) {
    // The service does the status checks and the team and round counts; this handler only shapes
    // the reply, log and event.
    const auto demarrage = services::tournoi::demarrer(c, id);
    return Changement{
        message_et_tournoi("Tournoi démarré avec succès", demarrage.tournoi),
        {[id, nb_equipes = demarrage.nb_equipes, nb_rondes = demarrage.tournoi.nb_rondes] {
           KV_INFO(kTarget, fmt::format("Tournoi démarré : id={}, nb_equipes={}, nb_rondes={}", id,
                                        nb_equipes, nb_rondes));
         },
         diffusion(state, {"tournoi_demarre", evenement_tournoi(id)})}};
  });
}

Reply cloturer_tournoi(AppState state, std::int64_t id) {
  return changer(state, [&](sql::Connection& c) {
    // The lookup comes first, so an unknown id is NotFound before the service sees a row.
    const auto cloture = services::tournoi::cloturer(c, tournoi_existant(c, id));
    return Changement{message_et_tournoi("Tournoi clôturé avec succès", cloture),
                      {[id] { KV_INFO(kTarget, fmt::format("Tournoi clôturé : id={}", id)); },
                       diffusion(state, {"tournoi_cloture", evenement_tournoi(id)})}};
  });
}

Reply inscrire_equipe(AppState state, std::int64_t id, models::payloads::NouvelleEquipe payload) {
  return changer(state, [&](sql::Connection& c) {
    const auto equipe = services::equipe::inscrire(c, id, payload.nom);
    // Registration logs but sends no WebSocket event.
    return Changement{equipe.into_response(201), {[id, equipe_id = equipe.id, nom = equipe.nom] {
                        KV_INFO(kTarget,
                                fmt::format("Équipe inscrite : tournoi={}, equipe_id={}, nom='{}'",
                                            id, equipe_id, nom));
                      }}};
  });
}

Reply lister_equipes(AppState state, std::int64_t id) {
  const auto equipes = db::read(*state.pool, [&](sql::Connection& c) {
    // Checked first so an unknown tournament is NotFound rather than an empty list.
    tournoi_existant(c, id);
    return services::equipe::lister_avec_matchs_joues(c, id);
  });
  json::Value liste = json::Value::array();
  for (const auto& e : equipes) liste.push_back(e.to_value());
  json::Value reponse = json::Value::object();
  reponse["equipes"] = std::move(liste);
  reponse["total"] = equipes.size();
  return reponse;
}

Reply lister_rondes(AppState state, std::int64_t id) {
  const auto rondes = db::read(*state.pool, [&](sql::Connection& c) {
    // Same check as for teams: an unknown id is NotFound, not an empty list.
    tournoi_existant(c, id);
    return db::repository::ronde::lister_par_tournoi(c, id);
  });
  json::Value liste = json::Value::array();
  for (const auto& r : rondes) liste.push_back(r.to_value());
  json::Value reponse = json::Value::object();
  reponse["rondes"] = std::move(liste);
  reponse["total"] = rondes.size();
  return reponse;
}

Reply classement(AppState state, std::int64_t id) {
  const auto lignes = db::read(*state.pool, [&](sql::Connection& c) {
    tournoi_existant(c, id);
    return services::classement::calculer_par_tournoi(c, id);
  });
  // Logged after the read has finished; reads have no Changement to defer the line.
  KV_INFO(kTarget,
          fmt::format("Classement calculé pour le tournoi #{} : {} équipes", id, lignes.size()));
  json::Value reponse = json::Value::object();
  reponse["classement"] = models::LigneClassement::to_value(lignes);
  reponse["total"] = lignes.size();
  reponse["tournoi_id"] = id;
  return reponse;
}

Reply statistiques(AppState state, std::int64_t id) {
  const auto s = db::read(*state.pool, [&](sql::Connection& c) {
    // The existence check runs inside the same read, and its row is what the statistics are
    // computed from.
    return services::tournoi::calculer_statistiques(c, tournoi_existant(c, id));
  });
  KV_INFO(kTarget,
          fmt::format("Statistiques tournoi #{} : {}/{} rondes, {}/{} matchs joués", id,
                      s.nb_rondes_jouees, s.nb_rondes_total, s.nb_matchs_joues, s.nb_matchs_total));
  json::Value reponse = json::Value::object();
  reponse["nb_equipes"] = s.nb_equipes;
  reponse["nb_matchs_byes"] = s.nb_matchs_byes;
  reponse["nb_matchs_en_attente"] = s.nb_matchs_en_attente;
  reponse["nb_matchs_joues"] = s.nb_matchs_joues;
  reponse["nb_matchs_prevus"] = s.nb_matchs_prevus;
  reponse["nb_matchs_restants"] = s.nb_matchs_restants;
  reponse["nb_matchs_total"] = s.nb_matchs_total;
  reponse["nb_rondes_jouees"] = s.nb_rondes_jouees;
  reponse["nb_rondes_total"] = s.nb_rondes_total;
  // JSON null when the service reports no current round.
  reponse["ronde_actuelle"] =
      s.ronde_actuelle ? json::Value(*s.ronde_actuelle) : json::Value(nullptr);
  // Passed through as the service computed it; no rounding is applied here.
  reponse["taux_completion"] = s.taux_completion;
  reponse["tournoi_id"] = id;
  return reponse;
}

}  // namespace api::tournois
