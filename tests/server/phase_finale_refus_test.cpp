// The final phase's refusals over the real server, each in its order with its exact answer, and
// a start that fails half-way leaving nothing behind.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/repository/equipe.hpp"
#include "db/unit_of_work.hpp"
#include "services/phase_finale/phase_finale.hpp"
#include "sql/pool.hpp"
#include "support/phase_finale.hpp"
#include "support/serveur.hpp"

namespace {

using test_support::conflit;
using test_support::creation;
using test_support::Graine;
using test_support::non_autorise;
using test_support::non_trouve;
using test_support::requete_invalide;
using test_support::Serveur;
using test_support::sets;
using test_support::Tournoi;

// The answer to a body that is well-formed JSON but does not fit the payload.
std::string non_conforme(std::string_view detail) {
  return fmt::format("Failed to deserialize the JSON body into the target type: {}", detail);
}

struct Cas {
  std::string nom;
  std::string methode;
  std::string cible;
  std::optional<std::string> corps;  // sent as JSON when present
  unsigned status;
  std::string attendu;
};

void verifier(Serveur& serveur, const std::vector<Cas>& cas) {
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto r = serveur.appel(c.methode, c.cible, c.corps.value_or(""));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.attendu);
  }
}

class PhaseFinaleRefus : public test_support::AvecServeur<PhaseFinaleRefus> {
 protected:
  static void SetUpTestSuite() {
    serveur_ = new Serveur({.semer = [](Graine& g) {
      // Tournaments alike but for their status: 6 teams, 2 courts, 3 rounds, 3 points a bye.
      const auto tournoi = [&](const char* statut) {
        const auto id = g.tournoi({.statut = statut,
                                   .nb_equipes = 6,
                                   .nb_terrains = 2,
                                   .nb_rondes = 3,
                                   .points_bye = 3})
                            .id;
        return id;
      };
      inscription_ = tournoi("inscription");
      g.ronde(inscription_, 1, "terminee");
      sans_ronde_ = tournoi("en_cours");
      deux_ouvertes_ = tournoi("en_cours");
      g.ronde(deux_ouvertes_, 1, "terminee");
      g.ronde(deux_ouvertes_, 2, "en_cours");
      g.ronde(deux_ouvertes_, 3, "en_attente");
      une_ouverte_ = tournoi("en_cours");
      g.ronde(une_ouverte_, 1, "terminee");
      g.ronde(une_ouverte_, 2, "terminee");
      g.ronde(une_ouverte_, 3, "en_attente");
      jeu_ = new Tournoi(g.suisse(6, 2));
      avec_bye_ = new Tournoi(g.suisse(7, 2));

      // A phase created for 7 teams, 5 above, whose seventh team has left since: the lower
      // group's first tour fails after the upper group's was made.
      echec_ = g.suisse(6, 2).id;
      const auto partante = g.equipes(echec_, 1, 6).back();  // the seventh: played no match
      phase_echec_ = db::write(g.pool(), [&](sql::Connection& c) {
                       return services::phase_finale::creer_phase(
                           c, echec_, 5, models::phase_finale::ModeAppariement::Classement);
                     }).id;
      db::repository::equipe::supprimer(*g.pool().acquire(), partante);
    }});
  }
  static void TearDownTestSuite() {
    delete serveur_;
    delete jeu_;
    delete avec_bye_;
  }

  static std::int64_t inscription_, sans_ronde_, deux_ouvertes_, une_ouverte_, echec_, phase_echec_;
  static Tournoi* jeu_;
  static Tournoi* avec_bye_;
};

std::int64_t PhaseFinaleRefus::inscription_ = 0;
std::int64_t PhaseFinaleRefus::sans_ronde_ = 0;
std::int64_t PhaseFinaleRefus::deux_ouvertes_ = 0;
std::int64_t PhaseFinaleRefus::une_ouverte_ = 0;
std::int64_t PhaseFinaleRefus::echec_ = 0;
std::int64_t PhaseFinaleRefus::phase_echec_ = 0;
Tournoi* PhaseFinaleRefus::jeu_ = nullptr;
Tournoi* PhaseFinaleRefus::avec_bye_ = nullptr;

std::string chemin(std::int64_t id_tournoi) {
  return fmt::format("/api/tournois/{}/phase-finale", id_tournoi);
}

TEST_F(PhaseFinaleRefus, CreationInItsOrder) {
  const std::int64_t t = jeu_->id;
  const std::vector<Cas> cas = {
      {"body: negative", "POST", chemin(t),
       R"({"nb_qualifies_haut":-1,"mode_appariement":"classement"})", 422,
       non_conforme(
           "nb_qualifies_haut: invalid value: integer `-1`, expected u32 at line 1 column 23")},
      {"body: text number", "POST", chemin(t),
       R"({"nb_qualifies_haut":"4","mode_appariement":"classement"})", 422,
       non_conforme(
           R"(nb_qualifies_haut: invalid type: string "4", expected u32 at line 1 column 24)")},
      {"body: unknown mode", "POST", chemin(t), creation(4, "hasard"), 422,
       non_conforme("mode_appariement: unknown variant `hasard`, expected `classement` or "
                    "`aleatoire` at line 1 column 50")},
      {"body: above 32 bits", "POST", chemin(t),
       R"({"nb_qualifies_haut":4294967296,"mode_appariement":"classement"})", 422,
       non_conforme("nb_qualifies_haut: invalid value: integer `4294967296`, expected u32 at line "
                    "1 column 31")},
      {"body: missing mode", "POST", chemin(t), R"({"nb_qualifies_haut":4})", 422,
       non_conforme("missing field `mode_appariement` at line 1 column 23")},
      {"no content type", "POST", chemin(t), std::nullopt, 415,
       "Expected request with `Content-Type: application/json`"},
      {"below 2, before looking for the tournament", "POST", chemin(999999), creation(1), 400,
       requete_invalide("nb_qualifies_haut doit être ≥ 2, reçu : 1")},
      {"0", "POST", chemin(t), creation(0), 400,
       requete_invalide("nb_qualifies_haut doit être ≥ 2, reçu : 0")},
      {"no tournament", "POST", chemin(999999), creation(2), 404, non_trouve("Tournoi #999999")},
      {"tournament not running, rounds or not", "POST", chemin(inscription_), creation(2), 400,
       requete_invalide(
           "Le tournoi doit être en cours pour créer une phase finale (statut actuel : "
           "inscription)")},
      {"no round", "POST", chemin(sans_ronde_), creation(2), 400,
       requete_invalide(
           "Le tournoi doit avoir au moins une ronde terminée avant de créer une phase "
           "finale")},
      {"rounds 2 and 3 open, before the team counts", "POST", chemin(deux_ouvertes_), creation(9),
       422, non_autorise("2 ronde(s) ne sont pas encore terminées (ex: ronde #2)")},
      {"round 3 generated", "POST", chemin(une_ouverte_), creation(4), 422,
       non_autorise("1 ronde(s) ne sont pas encore terminées (ex: ronde #3)")},
      {"more than the teams", "POST", chemin(t), creation(7), 400,
       requete_invalide("nb_qualifies_haut (7) dépasse le nombre total d'équipes (6)")},
      {"none below", "POST", chemin(t), creation(6), 400,
       requete_invalide(
           "Le groupe bas doit avoir au moins 2 équipes, mais n'en aurait que 0 (total=6, "
           "haut=6)")},
      {"one below", "POST", chemin(t), creation(5), 400,
       requete_invalide(
           "Le groupe bas doit avoir au moins 2 équipes, mais n'en aurait que 1 (total=6, "
           "haut=5)")},
  };
  verifier(*serveur_, cas);
  EXPECT_EQ(get(chemin(t)).body, non_trouve(fmt::format("Phase finale du tournoi #{}", t)));

  ASSERT_EQ(post(chemin(t), creation(4)).status, 201);
  verifier(*serveur_,
           {{"second creation", "POST", chemin(t), creation(2, "aleatoire"), 409,
             conflit("Une phase finale existe déjà pour ce tournoi")},
            {"invalid count before the clash", "POST", chemin(t), creation(5), 400,
             requete_invalide("Le groupe bas doit avoir au moins 2 équipes, mais n'en aurait que "
                              "1 (total=6, haut=5)")}});
  EXPECT_EQ(get(chemin(t)).json()["phase"]["nb_qualifies_haut"], 4);
}

TEST_F(PhaseFinaleRefus, ReadStartCloseAndScoreInTheirOrder) {
  verifier(
      *serveur_,
      {{"read: no phase", "GET", chemin(sans_ronde_), std::nullopt, 404,
        non_trouve(fmt::format("Phase finale du tournoi #{}", sans_ronde_))},
       {"read: no tournament", "GET", chemin(888888), std::nullopt, 404,
        non_trouve("Phase finale du tournoi #888888")},
       {"read: path not an integer", "GET", "/api/tournois/abc/phase-finale", std::nullopt, 400,
        "Invalid URL: Cannot parse `abc` to a `i64`"},
       {"start: no phase", "POST", "/api/phase-finale/999/demarrer", std::nullopt, 404,
        non_trouve("Phase finale #999")},
       {"close: no tour", "POST", "/api/tours-eliminatoires/999/terminer", std::nullopt, 404,
        non_trouve("Tour éliminatoire #999")},
       {"score: empty lists before the match is looked for", "POST",
        "/api/matchs-eliminatoires/999/score", sets({}, {}), 400,
        requete_invalide("Les listes de scores de sets doivent être non vides et de même taille")},
       {"score: no match", "POST", "/api/matchs-eliminatoires/999/score", sets({25}, {20}), 404,
        non_trouve("Match éliminatoire #999")},
       {"methods of the shared path", "PUT", chemin(jeu_->id), std::nullopt, 405, ""},
       {"start is a POST", "GET", "/api/phase-finale/1/demarrer", std::nullopt, 405, ""}});
  EXPECT_EQ(serveur_->put(chemin(1)).header("allow"), "GET,HEAD,POST");
  EXPECT_EQ(serveur_->get("/api/matchs-eliminatoires/1/score").header("allow"), "POST");

  // A running phase of 7 teams: above, two semi-finals; below, a bye and a semi-final.
  const auto t = *avec_bye_;
  auto reponse = post(chemin(t.id), creation(4));
  ASSERT_EQ(reponse.status, 201);
  const std::string demarrer =
      fmt::format("/api/phase-finale/{}/demarrer", reponse.json()["id"].get<std::int64_t>());
  reponse = post(demarrer);
  ASSERT_EQ(reponse.status, 200);
  const auto vue = reponse.json();
  const auto demi = vue["haut"]["tours"][0];
  auto cible = [](const char* quoi, const nlohmann::json& objet) {
    return fmt::format("/api/{}/{}", quoi, objet["id"].get<std::int64_t>());
  };
  const std::string terminer = cible("tours-eliminatoires", demi["tour"]) + "/terminer";
  const std::string m0 = cible("matchs-eliminatoires", demi["matchs"][0]) + "/score";
  const std::string m1 = cible("matchs-eliminatoires", demi["matchs"][1]) + "/score";
  const std::string bye =
      cible("matchs-eliminatoires", vue["bas"]["tours"][0]["matchs"][0]) + "/score";
  const std::string listes =
      requete_invalide("Les listes de scores de sets doivent être non vides et de même taille");
  const std::string egalite =
      requete_invalide("Égalité en nombre de sets impossible en phase éliminatoire");
  const std::string corps_negatif = R"({"score_sets_equipe_1":[-1],"score_sets_equipe_2":[2]})";
  const std::string corps_nombre = R"({"score_sets_equipe_1":25,"score_sets_equipe_2":[2]})";
  verifier(
      *serveur_,
      {{"start again", "POST", demarrer, std::nullopt, 409,
        conflit("La phase finale est déjà démarrée (statut ≠ en_attente)")},
       {"close with a match to play", "POST", terminer, std::nullopt, 422,
        non_autorise("Tous les matchs du tour doivent être terminés avant de clore le tour")},
       {"score: lengths differ", "POST", m0, sets({25, 25}, {20}), 400, listes},
       {"score: list 1 empty", "POST", m0, sets({}, {25}), 400, listes},
       {"score: list 2 empty", "POST", m0, sets({25}, {}), 400, listes},
       {"score: a negative set", "POST", m0, corps_negatif, 422,
        non_conforme("score_sets_equipe_1[0]: invalid value: integer `-1`, expected u32 at line 1 "
                     "column 26")},
       {"score: not a list", "POST", m0, corps_nombre, 422,
        non_conforme("score_sets_equipe_1: invalid type: integer `25`, expected a sequence at "
                     "line 1 column 25")},
       {"score: one set each", "POST", m0, sets({25, 20}, {20, 25}), 400, egalite},
       {"score: equal sets count for nobody", "POST", m0, sets({0, 25}, {0, 25}), 400, egalite},
       {"score", "POST", m0, sets({25, 25}, {20, 20}), 200,
        fmt::format(R"({{"est_bye":false,"gagnant_id":{},"id":{},"id_equipe_1":{},)"
                    R"("id_equipe_2":{},"id_tour":{},"position_bracket":0,)"
                    R"("score_sets_equipe_1":"[25,25]","score_sets_equipe_2":"[20,20]",)"
                    R"("statut":"termine","terrain_numero":1}})",
                    t.classement[0], demi["matchs"][0]["id"].get<std::int64_t>(), t.classement[0],
                    t.classement[3], demi["tour"]["id"].get<std::int64_t>())},
       {"score again", "POST", m0, sets({1}, {25}), 409,
        conflit("Le score de ce match a déjà été saisi")},
       {"a bye, although finished", "POST", bye, sets({25}, {20}), 409,
        conflit("Impossible de saisir un score pour un match bye")}});
  ASSERT_EQ(post(m1, sets({25}, {20})).status, 200);
  EXPECT_EQ(get(chemin(t.id)).json()["haut"]["tours"][0]["matchs"][0]["score_sets_equipe_2"],
            "[20,20]");

  // Closed once, a semi-final cannot be closed again; a final can, to the same answer.
  reponse = post(terminer);
  ASSERT_EQ(reponse.status, 200);
  const auto finale = reponse.json()["tour_suivant"];
  verifier(*serveur_, {{"close the semi-finals again", "POST", terminer, std::nullopt, 409,
                        conflit(fmt::format("Le tour éliminatoire #{} est déjà terminé",
                                            demi["tour"]["id"].get<std::int64_t>()))}});
  ASSERT_EQ(
      post(cible("matchs-eliminatoires", finale["matchs"][0]) + "/score", sets({25}, {3})).status,
      200);
  const std::string terminer_finale = cible("tours-eliminatoires", finale["tour"]) + "/terminer";
  const auto une_fois = post(terminer_finale);
  ASSERT_EQ(une_fois.status, 200);
  EXPECT_EQ(une_fois.json()["tour_suivant"], nullptr);
  const auto deux_fois = post(terminer_finale);
  EXPECT_EQ(deux_fois.status, 200);
  EXPECT_EQ(deux_fois.body, une_fois.body);
  const auto fin = get(chemin(t.id)).json();
  EXPECT_EQ(fin["phase"]["statut"], "en_cours");
  EXPECT_EQ(fin["haut"]["tours"].size(), 2u);
}

TEST_F(PhaseFinaleRefus, AFailedStartLeavesNothingWritten) {
  const std::string demarrer = fmt::format("/api/phase-finale/{}/demarrer", phase_echec_);
  const auto avant = get(chemin(echec_));
  ASSERT_EQ(avant.status, 200);
  for (int essai = 0; essai < 2; ++essai) {
    const auto r = post(demarrer);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, requete_invalide("Un groupe doit avoir au moins 2 équipes, reçu : 1"));
    // No upper tour, the phase still waiting: a later start begins from scratch.
    EXPECT_EQ(get(chemin(echec_)).body, avant.body);
  }
  EXPECT_NE(avant.body.find(R"("statut":"en_attente")"), std::string::npos);
  EXPECT_NE(avant.body.find(R"("haut":{"tours":[]},"bas":{"tours":[]})"), std::string::npos);
}

}  // namespace
