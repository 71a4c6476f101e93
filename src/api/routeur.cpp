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
  return http::Response::json(200, R"({"status":"ok","version":"0.6.0"})");
}

http::Router creer_routeur(AppState state) {
  http::Router router;
  router.add("GET", "/api/health", [](http::Request&) { return health_check(); });

  // Declared in this order: a route's methods are listed in it by Allow.
  const auto tournoi = [&](std::string_view name) {
    return handler::Descriptor{
        .name = name, .target = tournois::kCible, .entity_field = "tournoi_id"};
  };
  const auto equipe = [&](std::string_view name, std::string_view entity = "equipe_id") {
    return handler::Descriptor{.name = name, .target = equipes::kCible, .entity_field = entity};
  };
  router.add("POST", "/api/tournois",
             handler::bind(tournoi("creer_tournoi"), state, tournois::creer_tournoi,
                           tournois::champs_creer_tournoi));
  router.add("GET", "/api/tournois",
             handler::bind(tournoi("lister_tournois"), state, tournois::lister_tournois));
  router.add("GET", "/api/tournois/actif",
             handler::bind(tournoi("tournoi_actif"), state, tournois::tournoi_actif));
  router.add("GET", "/api/tournois/:id",
             handler::bind(tournoi("get_tournoi"), state, tournois::get_tournoi));
  router.add("PUT", "/api/tournois/:id/demarrer",
             handler::bind(tournoi("demarrer_tournoi"), state, tournois::demarrer_tournoi));
  router.add("PUT", "/api/tournois/:id/cloturer",
             handler::bind(tournoi("cloturer_tournoi"), state, tournois::cloturer_tournoi));
  router.add("POST", "/api/tournois/:id/equipes",
             handler::bind(tournoi("inscrire_equipe"), state, tournois::inscrire_equipe));
  router.add("GET", "/api/tournois/:id/equipes",
             handler::bind(tournoi("lister_equipes"), state, tournois::lister_equipes));
  router.add("GET", "/api/tournois/:id/rondes",
             handler::bind(tournoi("lister_rondes"), state, tournois::lister_rondes));
  router.add("POST", "/api/tournois/:id/rondes/suivante",
             handler::bind(tournoi("ronde_suivante"), state, tournois::ronde_suivante));
  router.add("GET", "/api/tournois/:id/classement",
             handler::bind(tournoi("classement"), state, tournois::classement));
  router.add("GET", "/api/tournois/:id/statistiques",
             handler::bind(tournoi("statistiques"), state, tournois::statistiques));
  router.add("GET", "/api/equipes/:id",
             handler::bind(equipe("get_equipe"), state, equipes::get_equipe));
  router.add("PUT", "/api/equipes/:id",
             handler::bind(equipe("modifier_equipe"), state, equipes::modifier_equipe));
  router.add("DELETE", "/api/equipes/:id",
             handler::bind(equipe("supprimer_equipe"), state, equipes::supprimer_equipe));
  router.add("POST", "/api/equipes/:id/joueurs",
             handler::bind(equipe("ajouter_joueur"), state, equipes::ajouter_joueur));
  router.add("GET", "/api/equipes/:id/historique",
             handler::bind(equipe("historique_equipe"), state, equipes::historique_equipe));
  router.add(
      "DELETE", "/api/joueurs/:id",
      handler::bind(equipe("supprimer_joueur", "joueur_id"), state, equipes::supprimer_joueur));
  const auto ronde = [&](std::string_view name, auto logic) {
    return handler::bind({.name = name, .target = rondes::kCible, .entity_field = "ronde_id"},
                         state, logic);
  };
  router.add("GET", "/api/rondes/:id", ronde("get_ronde", rondes::get_ronde));
  router.add("GET", "/api/rondes/:id/matchs", ronde("matchs_ronde", rondes::matchs_ronde));
  router.add("GET", "/api/rondes/:id/tours", ronde("get_tours_ronde", rondes::get_tours_ronde));
  router.add("PUT", "/api/rondes/:id/demarrer", ronde("demarrer_ronde", rondes::demarrer_ronde));
  router.add("PUT", "/api/rondes/:id/cloturer", ronde("cloturer_ronde", rondes::cloturer_ronde));
  router.add("PUT", "/api/rondes/:id/pause",
             ronde("mettre_en_pause_handler", rondes::mettre_en_pause_handler));
  router.add("PUT", "/api/rondes/:id/reprendre",
             ronde("reprendre_handler", rondes::reprendre_handler));

  router.add(
      "GET", "/api/matchs/:id",
      handler::bind({.name = "get_match", .target = matchs::kCible, .entity_field = "match_id"},
                    state, matchs::get_match));
  router.add(
      "PUT", "/api/matchs/:id/score",
      handler::bind({.name = "saisir_score", .target = matchs::kCible, .entity_field = "match_id"},
                    state, matchs::saisir_score));
  router.add("GET", "/api/tours/:id",
             handler::bind({.name = "get_tour", .target = tours::kCible, .entity_field = "tour_id"},
                           state, tours::get_tour));
  router.add("POST", "/api/logs",
             handler::bind({.name = "recevoir_log_frontend", .target = logs::kCible, .span = false},
                           state, logs::recevoir_log_frontend));
  {
    // The final phase opens no handler span: its services open their own.
    auto bind = [&](std::string_view name, auto logic) {
      return handler::bind({.name = name, .target = phase_finale::kCible, .span = false}, state,
                           logic);
    };
    router.add("GET", "/api/tournois/:id/phase-finale",
               bind("get_phase_finale", phase_finale::get_phase_finale));
    router.add("POST", "/api/tournois/:id/phase-finale",
               bind("creer_phase_handler", phase_finale::creer_phase_handler));
    router.add("POST", "/api/phase-finale/:id/demarrer",
               bind("demarrer_phase_handler", phase_finale::demarrer_phase_handler));
    router.add("POST", "/api/tours-eliminatoires/:id/terminer",
               bind("terminer_tour_handler", phase_finale::terminer_tour_handler));
    router.add(
        "POST", "/api/matchs-eliminatoires/:id/score",
        bind("saisir_score_eliminatoire_handler", phase_finale::saisir_score_eliminatoire_handler));
  }
  router.add_upgrade("/ws", websocket::websocket_handler(state));
  return router;
}

}  // namespace api
