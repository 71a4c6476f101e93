/*
 * Builds the API route table: the health route runs inline, every REST route is wrapped by
 * handler::bind through a per-family factory, and /ws is registered as an upgrade. Each bound
 * handler gets `state`, so a route needs nothing beyond the request. The family fixes the log
 * target, the span field naming the path's id and whether a span opens.
 */
#include "api/routeur.hpp"

#include "api/equipes.hpp"
#include "api/handler.hpp"
#include "api/logs.hpp"
#include "api/matchs.hpp"
#include "api/phase_finale.hpp"
#include "api/ronde_suivante.hpp"
#include "api/rondes.hpp"
#include "api/tournois.hpp"
#include "api/tours.hpp"
#include "api/websocket.hpp"

namespace api {

http::Response health_check() {
  // The body is a fixed literal, so the version it reports is the string written here.
  return http::Response::json(200, R"({"status":"ok","version":"0.6.0"})");
}

http::Router creer_routeur(AppState state) {
  http::Router router;
  // Waits on nothing: answered on the connection's own thread.
  router.add(
      "GET", "/api/health", [](http::Request&) { return health_check(); },
      http::Router::Runs::Inline);

  // One family of routes shares its handlers' log target, the second name of its path
  // integer and whether its handlers open a span.
  const auto family = [&state](std::string_view target, std::string_view entity = {},
                               bool span = true) {
    // The inner factory holds `state` by reference; it is called only within this function, while
    // `state` is alive, and handler::bind receives it there.
    return [&state, target, entity, span](std::string_view name, auto logic, auto... extra) {
      return handler::bind({.name = name, .target = target, .entity_field = entity, .span = span},
                           state, logic, extra...);
    };
  };
  // creer_tournoi alone passes an extra argument to bind, champs_creer_tournoi, which records the
  // name in the span.
  const auto tournoi = family(tournois::kTarget, "tournoi_id");
  const auto equipe = family(equipes::kTarget, "equipe_id");
  // Player routes share the equipes log target but record their id as joueur_id.
  const auto joueur = family(equipes::kTarget, "joueur_id");
  const auto ronde = family(rondes::kTarget, "ronde_id");
  const auto match = family(matchs::kTarget, "match_id");
  const auto tour = family(tours::kTarget, "tour_id");
  // Front-end log routes record no id and open no span.
  const auto log = family(logs::kTarget, {}, false);
  // The final phase opens no handler span: its services open their own.
  const auto finale = family(phase_finale::kTarget, {}, false);

  // Declared in this order: a route's methods are listed in it by Allow.
  router.add("POST", "/api/tournois",
             tournoi("creer_tournoi", tournois::creer_tournoi, tournois::champs_creer_tournoi));
  router.add("GET", "/api/tournois", tournoi("lister_tournois", tournois::lister_tournois));
  router.add("GET", "/api/tournois/actif", tournoi("tournoi_actif", tournois::tournoi_actif));
  router.add("GET", "/api/tournois/:id", tournoi("get_tournoi", tournois::get_tournoi));
  router.add("PUT", "/api/tournois/:id/demarrer",
             tournoi("demarrer_tournoi", tournois::demarrer_tournoi));
  router.add("PUT", "/api/tournois/:id/cloturer",
             tournoi("cloturer_tournoi", tournois::cloturer_tournoi));
  router.add("POST", "/api/tournois/:id/equipes",
             tournoi("inscrire_equipe", tournois::inscrire_equipe));
  router.add("GET", "/api/tournois/:id/equipes",
             tournoi("lister_equipes", tournois::lister_equipes));
  router.add("GET", "/api/tournois/:id/rondes", tournoi("lister_rondes", tournois::lister_rondes));
  router.add("POST", "/api/tournois/:id/rondes/suivante",
             tournoi("ronde_suivante", tournois::ronde_suivante));
  router.add("GET", "/api/tournois/:id/classement", tournoi("classement", tournois::classement));
  router.add("GET", "/api/tournois/:id/statistiques",
             tournoi("statistiques", tournois::statistiques));
  router.add("GET", "/api/equipes/:id", equipe("get_equipe", equipes::get_equipe));
  router.add("PUT", "/api/equipes/:id", equipe("modifier_equipe", equipes::modifier_equipe));
  router.add("DELETE", "/api/equipes/:id", equipe("supprimer_equipe", equipes::supprimer_equipe));
  router.add("POST", "/api/equipes/:id/joueurs", equipe("ajouter_joueur", equipes::ajouter_joueur));
  router.add("GET", "/api/equipes/:id/historique",
             equipe("historique_equipe", equipes::historique_equipe));
  // The path's id here is a player's, hence the joueur family.
  router.add("DELETE", "/api/joueurs/:id", joueur("supprimer_joueur", equipes::supprimer_joueur));
  router.add("GET", "/api/rondes/:id", ronde("get_ronde", rondes::get_ronde));
  router.add("GET", "/api/rondes/:id/matchs", ronde("matchs_ronde", rondes::matchs_ronde));
  router.add("GET", "/api/rondes/:id/tours", ronde("get_tours_ronde", rondes::get_tours_ronde));
  router.add("PUT", "/api/rondes/:id/demarrer", ronde("demarrer_ronde", rondes::demarrer_ronde));
  router.add("PUT", "/api/rondes/:id/cloturer", ronde("cloturer_ronde", rondes::cloturer_ronde));
  router.add("PUT", "/api/rondes/:id/pause",
             ronde("mettre_en_pause_handler", rondes::mettre_en_pause_handler));
  router.add("PUT", "/api/rondes/:id/reprendre",
             ronde("reprendre_handler", rondes::reprendre_handler));
  router.add("GET", "/api/matchs/:id", match("get_match", matchs::get_match));
  router.add("PUT", "/api/matchs/:id/score", match("saisir_score", matchs::saisir_score));
  router.add("GET", "/api/tours/:id", tour("get_tour", tours::get_tour));
  router.add("POST", "/api/logs", log("recevoir_log_frontend", logs::recevoir_log_frontend));
  // GET and POST share this path; GET is declared first, so Allow lists it before POST.
  router.add("GET", "/api/tournois/:id/phase-finale",
             finale("get_phase_finale", phase_finale::get_phase_finale));
  router.add("POST", "/api/tournois/:id/phase-finale",
             finale("creer_phase_handler", phase_finale::creer_phase_handler));
  router.add("POST", "/api/phase-finale/:id/demarrer",
             finale("demarrer_phase_handler", phase_finale::demarrer_phase_handler));
  router.add("POST", "/api/tours-eliminatoires/:id/terminer",
             finale("terminer_tour_handler", phase_finale::terminer_tour_handler));
  router.add(
      "POST", "/api/matchs-eliminatoires/:id/score",
      finale("saisir_score_eliminatoire_handler", phase_finale::saisir_score_eliminatoire_handler));
  // Registered apart from the method routes; the WebSocket handler is built here with `state`.
  router.add_upgrade("/ws", websocket::websocket_handler(state));
  return router;
}

}  // namespace api
