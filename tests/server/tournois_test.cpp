// Tournaments over the real server: creation (defaults, body, refusals, one active tournament),
// start and close with their events, lookups and lists, and the 405 answers of the
// tournament, team and player routes.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/repository/ronde.hpp"
#include "db/repository/tournoi.hpp"
#include "db/unit_of_work.hpp"
#include "json/writer.hpp"
#include "models/datetime.hpp"
#include "models/tournoi.hpp"
#include "support/ecoute.hpp"
#include "support/serveur.hpp"

namespace {

using test_support::conflit;
using test_support::Ecoute;
using test_support::evenement;
using test_support::HttpResponse;
using test_support::non_autorise;
using test_support::non_trouve;
using test_support::requete_invalide;
using test_support::Serveur;

// The tournament as the direct writer gives it: fields in declaration order.
std::string en_ordre(const json::Value& t) {
  // An Ordered object keeps insertion order, so the result lists keys in the loop's order instead
  // of the sorted order the list answer uses.
  json::Ordered o = json::Ordered::object();
  for (const char* cle : {"id", "nom", "sport", "date_creation", "date_debut", "date_fin", "statut",
                          "nb_rondes", "nb_joueurs_par_equipe", "nb_terrains", "points_victoire",
                          "points_defaite", "points_bye"}) {
    // Each value goes through its own text form to pass from json::Value into json::Ordered
    // unchanged.
    o[cle] = json::Ordered::parse(t.at(cle).dump());
  }
  // Compared byte for byte with a single-tournament body.
  return json::dump(o);
}

TEST(Tournois, CreationDefaultsEventAndLogLine) {
  Serveur s;
  Ecoute ws(s);
  // The name is padded with spaces: answered and stored trimmed, logged as received.
  const HttpResponse r = s.post("/api/tournois", R"({"nom":"  Coupe d'été  "})");
  ASSERT_EQ(r.status, 201u) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");
  const json::Value t = r.json();
  const std::string date = t.at("date_creation").get<std::string>();
  // The creation date must parse, and print back identically.
  const auto lue = models::datetime::DateTime::parse(date);
  ASSERT_TRUE(lue.has_value()) << date;
  EXPECT_EQ(lue->to_json_text(), date);  // ISO form, no zone
  // The exact body pins the field order and the defaults: volleyball, 4 players, 1 court, 3/1/2
  // points, and 0 rounds until the start fixes them.
  EXPECT_EQ(r.body, fmt::format(R"({{"id":1,"nom":"Coupe d'été","sport":"volleyball",)"
                                R"("date_creation":"{}","date_debut":null,"date_fin":null,)"
                                R"("statut":"inscription","nb_rondes":0,"nb_joueurs_par_equipe":4,)"
                                R"("nb_terrains":1,"points_victoire":3,"points_defaite":1,)"
                                R"("points_bye":2}})",
                                date));
  // The first tournament on a fresh server gets id 1.
  EXPECT_EQ(ws.suivant(), evenement("tournoi_cree", 1));
  // The stored tournament is the one answered.
  EXPECT_EQ(s.get("/api/tournois/1").body, r.body);

  // One INFO line, inside the handler's span with the body and the name as received.
  const auto lignes = s.lines_with("Tournoi créé : ");
  // One line only; its text must show the request span, the handler span with the payload's debug
  // form and the raw name, the target, then the message with the trimmed name.
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_NE(
      lignes[0].find(" INFO request{method=POST uri=/api/tournois version=HTTP/1.1}:creer_tournoi{"
                     "payload=NouveauTournoi { nom: \"  Coupe d'été  \", sport: None, "
                     "nb_joueurs_par_equipe: None, nb_rondes: None, nb_terrains: None, "
                     "points_victoire: None, points_defaite: None, points_bye: None } "
                     "nom=  Coupe d'été  }: korvane::api::tournois: "
                     "Tournoi créé : id=1, nom='Coupe d'été', sport='volleyball'"),
      std::string::npos)
      << lignes[0];
}

// Every value given is kept as sent, bounds included; fields sent as null take the defaults.
TEST(Tournois, CreationKeepsEveryValueGiven) {
  Serveur s;
  struct Cas {
    const char* corps;
    const char* attendu;  // from "sport" to "points_bye"
  };
  // Case one sits at the upper bounds (20, 1000000) with an empty sport; case two at the lower
  // bounds with 2147483647 courts and a padded sport kept with its spaces; case three sends nulls
  // and gets the defaults.
  const Cas cas[] = {
      {R"({"nom":"ééé","sport":"","nb_joueurs_par_equipe":20,"nb_rondes":20,"nb_terrains":7,)"
       R"("points_victoire":1000000,"points_defaite":1000000,"points_bye":1000000})",
       R"("sport":"","statut":"inscription","nb_rondes":20,"nb_joueurs_par_equipe":20,)"
       R"("nb_terrains":7,"points_victoire":1000000,"points_defaite":1000000,"points_bye":1000000)"},
      {R"({"nom":"Tournoi de basket","sport":" basket ","nb_joueurs_par_equipe":1,"nb_rondes":1,)"
       R"("nb_terrains":2147483647,"points_victoire":1,"points_defaite":1,"points_bye":1})",
       R"("sport":" basket ","statut":"inscription","nb_rondes":1,"nb_joueurs_par_equipe":1,)"
       R"("nb_terrains":2147483647,"points_victoire":1,"points_defaite":1,"points_bye":1)"},
      {R"({"nom":"Nuls","sport":null,"nb_rondes":null})",
       R"("sport":"volleyball","statut":"inscription","nb_rondes":0,"nb_joueurs_par_equipe":4,)"
       R"("nb_terrains":1,"points_victoire":3,"points_defaite":1,"points_bye":2)"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.corps);
    const HttpResponse r = s.post("/api/tournois", c.corps);
    ASSERT_EQ(r.status, 201u) << r.body;
    // The three dates lie between sport and statut in the body, so cutting from ,"date_creation"
    // up to ,"statut" drops exactly them.
    const auto debut = r.body.find(R"("sport":)");
    const auto date_debut = r.body.find(R"(,"date_creation")");
    const auto statut = r.body.find(R"(,"statut")");
    ASSERT_NE(debut, std::string::npos);
    std::string sans_dates = r.body.substr(debut, date_debut - debut) + r.body.substr(statut);
    // The tail kept from statut on ends with the closing brace, which attendu leaves out.
    EXPECT_EQ(sans_dates, std::string(c.attendu) + "}");
    // Archived so the next case's creation is not refused as a second active tournament.
    s.archiver(r.json().at("id").get<std::int64_t>());
  }
}

// Each body is refused with 400 and the text of the first failing check; cases with two bad fields
// fix the order of the checks.
TEST(Tournois, CreationRefusalsInTheirOrder) {
  Serveur s;
  struct Cas {
    const char* nom;
    std::string corps;
    std::string texte;
  };
  // "éé" is four bytes but two characters and is refused, so length is counted in characters.
  const std::string longueur = "Le nom du tournoi doit avoir au moins 3 caractères";
  const std::string obligatoire = "Le nom du tournoi est obligatoire";
  const std::string nul = "Le nom du tournoi ne peut pas contenir de caractère nul";
  // The pairs give the order: name before numbers, players before rounds, rounds before courts,
  // courts before win, win before defeat, defeat before bye.
  const Cas cas[] = {
      {"empty name", R"({"nom":""})", obligatoire},
      {"blank name", R"({"nom":" \t\n\u00a0\u3000 "})", obligatoire},
      {"blank name beats a bad number", R"({"nom":"  ","nb_rondes":0})", obligatoire},
      {"two letters", R"({"nom":" ab "})", longueur},
      {"two accented letters, four bytes", R"({"nom":"éé"})", longueur},
      {"short name beats a bad number", R"({"nom":"ab","points_bye":0})", longueur},
      {"NUL at the end", R"({"nom":"abc\u0000"})", nul},
      {"NUL inside", R"({"nom":"ab\u0000cd"})", nul},
      {"NULs only", R"({"nom":"\u0000\u0000\u0000"})", nul},
      {"players 0", R"({"nom":"Coupe","nb_joueurs_par_equipe":0})",
       "Le nombre de joueurs par équipe doit être entre 1 et 20 (reçu: 0)"},
      {"players 21", R"({"nom":"Coupe","nb_joueurs_par_equipe":21})",
       "Le nombre de joueurs par équipe doit être entre 1 et 20 (reçu: 21)"},
      {"players -1 before rounds 0", R"({"nom":"Coupe","nb_rondes":0,"nb_joueurs_par_equipe":-1})",
       "Le nombre de joueurs par équipe doit être entre 1 et 20 (reçu: -1)"},
      {"rounds 0", R"({"nom":"Coupe","nb_rondes":0})",
       "Le nombre de rondes doit être entre 1 et 20 (reçu: 0)"},
      {"rounds 21 before courts", R"({"nom":"Coupe","nb_terrains":0,"nb_rondes":21})",
       "Le nombre de rondes doit être entre 1 et 20 (reçu: 21)"},
      {"courts -5", R"({"nom":"Coupe","nb_terrains":-5,"points_victoire":0})",
       "Le nombre de terrains doit être au moins 1 (reçu: -5)"},
      {"win 0", R"({"nom":"Coupe","points_victoire":0,"points_defaite":0})",
       "Les points de victoire doivent être supérieurs à 0 (reçu: 0)"},
      {"defeat 0", R"({"nom":"Coupe","points_defaite":0,"points_bye":0})",
       "Les points de défaite doivent être supérieurs à 0 (reçu: 0)"},
      {"bye -2147483648", R"({"nom":"Coupe","points_bye":-2147483648})",
       "Les points de bye doivent être supérieurs à 0 (reçu: -2147483648)"},
      {"win above the bound", R"({"nom":"Coupe","points_victoire":1000001})",
       "Les points de victoire ne doivent pas dépasser 1000000 (reçu: 1000001)"},
      {"defeat at the 32-bit limit", R"({"nom":"Coupe","points_defaite":2147483647})",
       "Les points de défaite ne doivent pas dépasser 1000000 (reçu: 2147483647)"},
      {"bye above the bound", R"({"nom":"Coupe","points_bye":1000001})",
       "Les points de bye ne doivent pas dépasser 1000000 (reçu: 1000001)"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const HttpResponse r = s.post("/api/tournois", c.corps);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, requete_invalide(c.texte));
  }
  // Beyond 32 bits the body itself is refused, before the handler.
  const HttpResponse hors = s.post("/api/tournois", R"({"nom":"Coupe","points_bye":2147483648})");
  EXPECT_EQ(hors.status, 422u);
  EXPECT_TRUE(hors.body.starts_with("Failed to deserialize the JSON body into the target type: "))
      << hors.body;

  // Nothing was stored and no refusal logged a line of its own.
  EXPECT_EQ(s.get("/api/tournois").body, R"({"total":0,"tournois":[]})");
  // No refusal wrote any line under the tournaments target.
  EXPECT_EQ(s.logged_count("korvane::api::tournois:"), 0u);
}

// Creation is refused while one tournament is in registration or running, and accepted once it is
// archived.
TEST(Tournois, OneActiveTournamentAtATime) {
  Serveur s;
  const std::string refus = conflit(
      "Un tournoi est déjà en cours ou en phase d'inscription. Clôturez-le avant d'en créer un "
      "nouveau.");
  const std::int64_t premier = s.creer_tournoi();
  // In registration, then running: refused, with a WARN line, nothing stored.
  HttpResponse r = s.post("/api/tournois", R"({"nom":"Deuxième"})");
  EXPECT_EQ(r.status, 409u);
  EXPECT_EQ(r.body, refus);
  // Four teams are the minimum to start.
  s.inscrire_equipes(premier, 4);
  ASSERT_EQ(s.put(fmt::format("/api/tournois/{}/demarrer", premier)).status, 200u);
  r = s.post("/api/tournois", R"({"nom":"Deuxième"})");
  EXPECT_EQ(r.status, 409u);
  EXPECT_EQ(r.body, refus);
  // Both refusals must be found: one while in registration, one while running.
  const auto avertissements = s.lines_with(
      "korvane::api::tournois: Tentative de création d'un tournoi alors qu'un tournoi est déjà "
      "actif",
      2);
  ASSERT_EQ(avertissements.size(), 2u);
  // The warning is logged inside the creer_tournoi span of the request.
  EXPECT_NE(avertissements[0].find(" WARN request{method=POST uri=/api/tournois version=HTTP/1.1}:"
                                   "creer_tournoi{"),
            std::string::npos)
      << avertissements[0];
  // Only the first tournament was stored.
  EXPECT_EQ(s.get("/api/tournois").json().at("total"), 1);

  // Archived: the next one is created.
  ASSERT_EQ(s.put(fmt::format("/api/tournois/{}/cloturer", premier)).status, 200u);
  EXPECT_EQ(s.post("/api/tournois", R"({"nom":"Deuxième"})").status, 201u);
}

// Without a given count, the start derives it from the teams; a given count is kept whatever the
// teams.
TEST(Tournois, StartFixesTheRoundCountFromTheTeams) {
  Serveur s;
  Ecoute ws(s);
  struct Cas {
    int equipes;
    std::optional<int> donne;
    int rondes;
  };
  // 4 teams give 3, 5 to 8 give 4, 9 to 16 give 5, 17 give 6; given counts win: 10 teams with 2
  // give 2, 4 teams with 20 give 20.
  const Cas cas[] = {{4, {}, 3},  {5, {}, 4},  {8, {}, 4}, {9, {}, 5},
                     {16, {}, 5}, {17, {}, 6}, {10, 2, 2}, {4, 20, 20}};
  for (const Cas& c : cas) {
    // value_or(0) only labels the trace; 0 marks a case with no count given.
    SCOPED_TRACE(fmt::format("{} équipes, {} donné", c.equipes, c.donne.value_or(0)));
    const std::int64_t id =
        s.creer_tournoi(c.donne ? fmt::format(R"({{"nom":"Coupe","nb_rondes":{}}})", *c.donne)
                                : std::string(R"({"nom":"Coupe"})"));
    // The creation event is consumed so the next read is the start's.
    ASSERT_EQ(ws.suivant(), evenement("tournoi_cree", id));
    s.inscrire_equipes(id, c.equipes);
    const HttpResponse r = s.put(fmt::format("/api/tournois/{}/demarrer", id));
    ASSERT_EQ(r.status, 200u) << r.body;
    const json::Value v = r.json();
    EXPECT_EQ(v.at("message"), "Tournoi démarré avec succès");
    EXPECT_EQ(v.at("tournoi").at("nb_rondes"), c.rondes);
    EXPECT_EQ(v.at("tournoi").at("statut"), "en_cours");
    EXPECT_FALSE(v.at("tournoi").at("date_debut").is_null());
    EXPECT_TRUE(v.at("tournoi").at("date_fin").is_null());
    // The reply is assembled key by key: sorted keys, inside and out.
    EXPECT_TRUE(r.body.starts_with(R"({"message":"Tournoi démarré avec succès","tournoi":{)"
                                   R"("date_creation":)"))
        << r.body;
    EXPECT_EQ(ws.suivant(), evenement("tournoi_demarre", id));
    EXPECT_EQ(s.lines_with(fmt::format("korvane::api::tournois: Tournoi démarré : id={}, "
                                       "nb_equipes={}, nb_rondes={}",
                                       id, c.equipes, c.rondes))
                  .size(),
              1u);
    // The stored tournament equals the one in the reply.
    EXPECT_EQ(s.get(fmt::format("/api/tournois/{}", id)).json(), v.at("tournoi"));
    // Closing each case's tournament lets the next case create its own.
    ASSERT_EQ(s.put(fmt::format("/api/tournois/{}/cloturer", id)).status, 200u);
    ASSERT_EQ(ws.suivant(), evenement("tournoi_cloture", id));
  }
}

TEST(Tournois, TransitionsAndTheirRefusals) {
  Serveur s;
  Ecoute ws(s);
  // A tournament in "configuration" exists only in stored data.
  const std::int64_t configuration = db::write(s.base(), [](sql::Connection& c) {
    models::tournoi::Tournoi t;
    t.nom = "Ancien format";
    t.sport = "volleyball";
    t.date_creation = models::datetime::DateTime::now_utc();
    t.statut = models::tournoi::StatutTournoi::Configuration;
    t.nb_joueurs_par_equipe = 4;
    t.nb_terrains = 1;
    t.points_victoire = t.points_defaite = t.points_bye = 1;
    return db::repository::tournoi::creer(c, t);
  });
  const std::int64_t id = s.creer_tournoi();
  ASSERT_EQ(ws.suivant(), evenement("tournoi_cree", id));
  // Three teams, one short of a start.
  s.inscrire_equipes(id, 3);
  auto demarrer = [&](std::int64_t t) {
    return s.put(fmt::format("/api/tournois/{}/demarrer", t));
  };
  auto cloturer = [&](std::int64_t t) {
    return s.put(fmt::format("/api/tournois/{}/cloturer", t));
  };

  struct Cas {
    const char* nom;
    std::function<HttpResponse()> action;
    unsigned status;
    std::string corps;
  };
  // Unknown ids, negative ones included, give 404 before any transition check; known ones give 422
  // naming the refused transition.
  const Cas refus[] = {
      {"three teams", [&] { return demarrer(id); }, 422,
       non_autorise("Il faut au moins 4 équipes pour démarrer le tournoi (actuellement: 3)")},
      {"close in registration", [&] { return cloturer(id); }, 422,
       non_autorise("Transition invalide : inscription → archive")},
      {"start unknown", [&] { return demarrer(999); }, 404, non_trouve("Tournoi #999")},
      {"close unknown", [&] { return cloturer(-4); }, 404, non_trouve("Tournoi #-4")},
      {"start configuration", [&] { return demarrer(configuration); }, 422,
       non_autorise("Transition invalide : configuration → en_cours")},
      {"close configuration", [&] { return cloturer(configuration); }, 422,
       non_autorise("Transition invalide : configuration → archive")},
  };
  for (const Cas& c : refus) {
    SCOPED_TRACE(c.nom);
    const HttpResponse r = c.action();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.corps);
  }
  // The refused start wrote nothing: the round count is still to be fixed.
  EXPECT_EQ(s.get(fmt::format("/api/tournois/{}", id)).json().at("nb_rondes"), 0);

  // Teams count whatever their players: none has one.
  s.inscrire(id, "Quatrième");
  const HttpResponse demarre = demarrer(id);
  ASSERT_EQ(demarre.status, 200u);
  EXPECT_EQ(ws.suivant(), evenement("tournoi_demarre", id));
  HttpResponse r = demarrer(id);
  EXPECT_EQ(r.status, 422u);
  EXPECT_EQ(r.body, non_autorise("Transition invalide : en_cours → en_cours"));

  const HttpResponse cloture = cloturer(id);
  ASSERT_EQ(cloture.status, 200u);
  EXPECT_EQ(ws.suivant(), evenement("tournoi_cloture", id));
  // The start and close replies are compared: the close keeps date_debut and sets date_fin.
  const json::Value avant = demarre.json().at("tournoi");
  const json::Value apres = cloture.json().at("tournoi");
  EXPECT_EQ(cloture.json().at("message"), "Tournoi clôturé avec succès");
  EXPECT_EQ(apres.at("statut"), "archive");
  EXPECT_EQ(apres.at("date_debut"), avant.at("date_debut"));
  EXPECT_FALSE(apres.at("date_fin").is_null());
  EXPECT_EQ(s.lines_with(fmt::format("korvane::api::tournois: Tournoi clôturé : id={}", id)).size(),
            1u);

  // After archiving, both transitions are refused with archive as the source state.
  r = cloturer(id);
  EXPECT_EQ(r.body, non_autorise("Transition invalide : archive → archive"));
  r = demarrer(id);
  EXPECT_EQ(r.body, non_autorise("Transition invalide : archive → en_cours"));

  // Refusals sent nothing: the next event is the next creation's.
  const std::int64_t suivant = s.creer_tournoi();
  EXPECT_EQ(ws.suivant(), evenement("tournoi_cree", suivant));
}

// Error answers of the lookups, then list order, key order and the rounds of a tournament.
TEST(Tournois, LookupsAndLists) {
  Serveur s;
  EXPECT_EQ(s.get("/api/tournois").body, R"({"total":0,"tournois":[]})");
  HttpResponse r = s.get("/api/tournois/actif");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, non_trouve("Aucun tournoi actif"));
  r = s.get("/api/tournois/-3");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, non_trouve("Tournoi #-3"));
  r = s.get("/api/tournois/abc");
  EXPECT_EQ(r.status, 400u);
  // A non-numeric id fails path parsing and is answered 400 in plain text, not as a JSON error.
  EXPECT_EQ(r.body, "Invalid URL: Cannot parse `abc` to a `i64`");
  // Rounds of an unknown tournament answer 404.
  EXPECT_EQ(s.get("/api/tournois/42/rondes").body, non_trouve("Tournoi #42"));

  const std::int64_t ancien = s.creer_tournoi(R"({"nom":"Ancien"})");
  s.archiver(ancien);
  // Created after the first was archived, so it is the active one.
  const std::int64_t actif = s.creer_tournoi(R"({"nom":"Actuel","nb_terrains":3})");

  const json::Value liste = s.get("/api/tournois").json();
  ASSERT_EQ(liste.at("total"), 2);
  ASSERT_EQ(liste.at("tournois").size(), 2u);
  EXPECT_EQ(liste.at("tournois")[0].at("id"), actif);  // newest first
  EXPECT_EQ(liste.at("tournois")[1].at("id"), ancien);
  EXPECT_EQ(liste.at("tournois")[1].at("statut"), "archive");
  // Sorted keys in the list, field order for a single tournament.
  EXPECT_TRUE(
      s.get("/api/tournois").body.starts_with(R"({"total":2,"tournois":[{"date_creation":)"));
  const HttpResponse un = s.get(fmt::format("/api/tournois/{}", actif));
  // Same values as the list entry, in field order instead of sorted order.
  EXPECT_EQ(un.body, en_ordre(liste.at("tournois")[0]));
  // The active route gives the same body as the id route.
  EXPECT_EQ(s.get("/api/tournois/actif").body, un.body);
  EXPECT_EQ(s.get(fmt::format("/api/tournois/{}", ancien)).body, en_ordre(liste.at("tournois")[1]));

  EXPECT_EQ(s.get(fmt::format("/api/tournois/{}/rondes", actif)).body,
            R"({"rondes":[],"total":0})");
  // Rounds, seeded out of order, one of them paused: by number, with exactly their fields.
  db::write(s.base(), [&](sql::Connection& c) {
    const auto deux = db::repository::ronde::creer(c, actif, 2);
    db::repository::ronde::creer(c, actif, 1);
    db::repository::ronde::mettre_a_jour_statut(c, deux, "en_cours");
    db::repository::ronde::enregistrer_debut_pause(
        c, deux, *models::datetime::DateTime::from_civil(2025, 3, 22, 12, 0, 0, 0));
  });
  const HttpResponse rondes = s.get(fmt::format("/api/tournois/{}/rondes", actif));
  const json::Value v = rondes.json();
  ASSERT_EQ(v.at("total"), 2);
  EXPECT_EQ(v.at("rondes")[0].at("numero"), 1);
  EXPECT_EQ(v.at("rondes")[0].at("statut"), "en_attente");
  EXPECT_TRUE(v.at("rondes")[0].at("pause_debut").is_null());
  EXPECT_EQ(v.at("rondes")[1].at("numero"), 2);
  EXPECT_EQ(v.at("rondes")[1].at("pause_debut"), "2025-03-22T12:00:00");
  // Eight fields per round.
  EXPECT_EQ(v.at("rondes")[1].size(), 8u);
  EXPECT_TRUE(rondes.body.starts_with(R"({"rondes":[{"date_debut":null,"date_fin":null,)"
                                      R"("duree_pause_secondes":0,"id":)"))
      << rondes.body;
  EXPECT_TRUE(rondes.body.ends_with(R"(],"total":2})"));
  // An archived tournament with no rounds gives an empty list.
  EXPECT_EQ(s.get(fmt::format("/api/tournois/{}/rondes", ancien)).body,
            R"({"rondes":[],"total":0})");
}

// Each wrong method answers 405 with an empty body and an allow header listing the route's
// methods.
TEST(Tournois, MethodsNotAllowedOnTheRoutes) {
  Serveur s;
  struct Cas {
    const char* methode;
    const char* chemin;
    const char* allow;
  };
  const Cas cas[] = {
      {"DELETE", "/api/tournois", "POST,GET,HEAD"},
      {"PUT", "/api/tournois/actif", "GET,HEAD"},
      {"POST", "/api/tournois/actif", "GET,HEAD"},
      {"DELETE", "/api/tournois/5", "GET,HEAD"},
      {"GET", "/api/tournois/5/demarrer", "PUT"},
      {"POST", "/api/tournois/5/cloturer", "PUT"},
      {"PUT", "/api/tournois/5/equipes", "POST,GET,HEAD"},
      {"POST", "/api/tournois/5/rondes", "GET,HEAD"},
      {"DELETE", "/api/tournois/5/classement", "GET,HEAD"},
      {"POST", "/api/tournois/5/statistiques", "GET,HEAD"},
      {"POST", "/api/equipes/5", "GET,HEAD,PUT,DELETE"},
      {"GET", "/api/equipes/5/joueurs", "POST"},
      {"PUT", "/api/equipes/5/historique", "GET,HEAD"},
      {"GET", "/api/joueurs/5", "DELETE"},
      {"POST", "/api/joueurs/5", "DELETE"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(fmt::format("{} {}", c.methode, c.chemin));
    // appel sends any method on the path.
    const HttpResponse r = s.appel(c.methode, c.chemin);
    EXPECT_EQ(r.status, 405u);
    EXPECT_EQ(r.header("allow"), c.allow);
    EXPECT_EQ(r.body, "");
  }
  // HEAD runs the GET handler without a body; a trailing slash is no route.
  const HttpResponse tete = s.appel("HEAD", "/api/tournois");
  EXPECT_EQ(tete.status, 200u);
  EXPECT_EQ(tete.body, "");
  // A trailing slash falls through to a 404 carrying the static page body, not a JSON error.
  const HttpResponse barre = s.get("/api/tournois/");
  EXPECT_EQ(barre.status, 404u);
  EXPECT_EQ(barre.body, "<h1>Korvane</h1>");
}

}  // namespace
