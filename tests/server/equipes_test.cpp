// Teams and players over the real server: registration, renaming and deletion, players within
// the limit, the registration gate, and the reads of a tournament (standings, statistics, team
// list) and of a team (players, history), fresh and after played matches.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/repository/equipe.hpp"
#include "db/repository/match_.hpp"
#include "db/repository/ronde.hpp"
#include "db/repository/tour.hpp"
#include "db/unit_of_work.hpp"
#include "json/writer.hpp"
#include "services/match_.hpp"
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

// The body is built as a json::Value and written by json::dump rather than formatted by hand, so a
// name holding blanks, a NUL or quotes still reaches the server as one valid JSON string.
std::string nom_json(std::string_view nom) {
  return json::dump(json::Value{{"nom", std::string(nom)}});
}

// Expected body of a team with no match yet, as the registration and rename answers write it. The
// fields come in this fixed order, every counter is 0 and both Buchholz values are written 0.0.
// Comparing whole bodies byte for byte therefore checks the field order as well as the values.
std::string equipe_en_ordre(std::int64_t id, std::int64_t tournoi, std::string_view nom) {
  return fmt::format(R"({{"id":{},"id_tournoi":{},"nom":{},"points":0,"nb_victoires":0,)"
                     R"("nb_defaites":0,"nb_byes":0,"buchholz":0.0,"buchholz_tronque":0.0}})",
                     id, tournoi, json::quote(nom));
}

// One row of a table run by verifier: a label for the failure trace, the request to send, and the
// exact status and body expected. The request is a std::function, so it is sent only when verifier
// reaches that row.
struct Cas {
  const char* nom;
  std::function<HttpResponse()> action;
  unsigned status;
  std::string corps;
};

// Rows run in table order, which matters where one row depends on an earlier one (deleting the
// same team twice). EXPECT rather than ASSERT lets every row report even after one fails.
void verifier(const std::vector<Cas>& cas) {
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const HttpResponse r = c.action();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.corps);
  }
}

// One tournament goes through registration, refusals, renaming and deletion. Starting and then
// archiving it closes the gate, and the event listener shows that no team route emitted an event.
TEST(Equipes, RegistrationRenamingAndDeletion) {
  Serveur s;
  // The listener is opened before the tournament exists, so the creation event is the first one it
  // receives and can anchor the check near the end.
  Ecoute ws(s);
  const std::int64_t t = s.creer_tournoi();
  ASSERT_EQ(ws.suivant(), evenement("tournoi_cree", t));
  const auto inscrire = [&](std::string_view nom) {
    return s.post(fmt::format("/api/tournois/{}/equipes", t), nom_json(nom));
  };
  const auto renommer = [&](std::int64_t e, std::string_view nom) {
    return s.put(fmt::format("/api/equipes/{}", e), nom_json(nom));
  };

  // A leading no-break space and a trailing tab are both stripped, as the answer and the log show
  // "Les Aigles". Trimming covers non-ASCII blanks as well as ASCII ones.
  const HttpResponse aigles = inscrire("\u00a0 Les Aigles \t");
  ASSERT_EQ(aigles.status, 201u);
  EXPECT_EQ(aigles.header("content-type"), "application/json");
  const std::int64_t a = aigles.json().at("id").get<std::int64_t>();
  EXPECT_EQ(aigles.body, equipe_en_ordre(a, t, "Les Aigles"));
  // lines_with returns the console lines containing the text; exactly one means the registration
  // was logged once.
  EXPECT_EQ(s.lines_with(fmt::format("korvane::api::tournois: Équipe inscrite : tournoi={}, "
                                     "equipe_id={}, nom='Les Aigles'",
                                     t, a))
                .size(),
            1u);
  const std::int64_t b = s.inscrire(t, "Les Ours");
  // This registration is accepted although "Les Aigles" exists, so the name clash check is
  // case-sensitive. This team is the one deleted later, and its deletion log shows nom='les
  // aigles'.
  const std::int64_t casse = s.inscrire(t, "les aigles");  // letter case makes another name
  EXPECT_NE(casse, a);

  // Blank and empty names share one message, and a NUL gets its own. "  Les Aigles" clashes only
  // once trimmed (409). An unknown tournament answers 404 even with a blank name, so the
  // tournament is checked before the name. Renaming uses different wording from registration ("ne
  // peut pas être vide", "existe déjà").
  verifier({
      {"blank", [&] { return inscrire(" \n "); }, 400,
       requete_invalide("Le nom de l'équipe est obligatoire")},
      {"empty", [&] { return inscrire(""); }, 400,
       requete_invalide("Le nom de l'équipe est obligatoire")},
      {"NUL", [&] { return inscrire(std::string("\0", 1)); }, 400,
       requete_invalide("Le nom de l'équipe ne peut pas contenir de caractère nul")},
      {"taken once trimmed", [&] { return inscrire("  Les Aigles"); }, 409,
       conflit("Une équipe nommée 'Les Aigles' est déjà inscrite dans ce tournoi")},
      {"unknown tournament, blank name",
       [&] { return s.post("/api/tournois/999/equipes", nom_json(" ")); }, 404,
       non_trouve("Tournoi #999")},
      {"rename blank", [&] { return renommer(b, "\u3000"); }, 400,
       requete_invalide("Le nom de l'équipe ne peut pas être vide")},
      {"rename NUL", [&] { return renommer(b, std::string("Ours\0", 5)); }, 400,
       requete_invalide("Le nom de l'équipe ne peut pas contenir de caractère nul")},
      {"rename to another's name", [&] { return renommer(b, " Les Aigles "); }, 409,
       conflit("Une équipe nommée 'Les Aigles' existe déjà dans ce tournoi")},
      {"rename unknown", [&] { return renommer(999, "X"); }, 404, non_trouve("Équipe #999")},
      {"delete unknown", [&] { return s.del("/api/equipes/999"); }, 404, non_trouve("Équipe #999")},
  });
  // None of the refused rows changed team b: it still has the name it was registered with.
  EXPECT_EQ(s.get(fmt::format("/api/equipes/{}", b)).json().at("equipe").at("nom"), "Les Ours");

  // Its own name again is no clash; a new name is answered in field order and logged.
  EXPECT_EQ(renommer(a, "Les Aigles").status, 200u);
  // Renaming trims its blanks the same way registration does.
  const HttpResponse renomme = renommer(b, " Les Grizzlis ");
  ASSERT_EQ(renomme.status, 200u);
  EXPECT_EQ(renomme.body, equipe_en_ordre(b, t, "Les Grizzlis"));
  // The rename log carries both the old and the new name, read before the change.
  EXPECT_EQ(s.lines_with(fmt::format("korvane::api::equipes: Équipe modifiée : id={}, "
                                     "ancien_nom='Les Ours', nouveau_nom='Les Grizzlis'",
                                     b))
                .size(),
            1u);

  // Deletion takes the players along.
  const std::int64_t joueur = s.ajouter_joueur(casse, "Jean", "Dupont");
  // This team has a player, added just above, so the deletion has to remove the team together with
  // that player.
  const HttpResponse supprime = s.del(fmt::format("/api/equipes/{}", casse));
  EXPECT_EQ(supprime.status, 204u);
  EXPECT_EQ(supprime.body, "");
  // A 204 carries no body, and no content-type header at all.
  EXPECT_EQ(supprime.header("content-type"), std::nullopt);
  const auto avertissement = s.lines_with(fmt::format(
      "korvane::api::equipes: Équipe supprimée : id={}, nom='les aigles', tournoi={}", casse, t));
  ASSERT_EQ(avertissement.size(), 1u);
  // Deletions are logged at WARN level, unlike registrations and renames.
  EXPECT_NE(avertissement[0].find(" WARN "), std::string::npos);
  // The player is gone with its team: deleting it directly now answers 404, as does deleting the
  // team a second time.
  verifier({
      {"deleted team", [&] { return s.get(fmt::format("/api/equipes/{}", casse)); }, 404,
       non_trouve(fmt::format("Équipe #{}", casse))},
      {"its player", [&] { return s.del(fmt::format("/api/joueurs/{}", joueur)); }, 404,
       non_trouve(fmt::format("Joueur #{}", joueur))},
      {"deleted twice", [&] { return s.del(fmt::format("/api/equipes/{}", casse)); }, 404,
       non_trouve(fmt::format("Équipe #{}", casse))},
  });

  // Started: every change is refused, even a blank name, and nothing moves.
  const std::int64_t c = s.inscrire(t, "Les Cerfs");
  // With a, b, c and this team the tournament has four teams; the deleted one is no longer
  // counted.
  s.inscrire(t, "Les Daims");
  // Starting moves the tournament to en_cours, the status the refusal message quotes below.
  ASSERT_EQ(s.put(fmt::format("/api/tournois/{}/demarrer", t)).status, 200u);
  const std::string fermees = fmt::format(
      "Le tournoi #{} n'est pas en phase d'inscription (statut actuel: en_cours). Les "
      "inscriptions sont fermées.",
      t);
  // Once the tournament is started, the phase is checked before the name: a blank name gets 422,
  // not the 400 it got during registration. Renaming and deleting each have their own message.
  verifier({
      {"register", [&] { return inscrire("Les Lynx"); }, 422, non_autorise(fermees)},
      {"register blank", [&] { return inscrire(" "); }, 422, non_autorise(fermees)},
      {"rename", [&] { return renommer(c, "Les Rennes"); }, 422,
       non_autorise("Les équipes ne peuvent être modifiées qu'en phase d'inscription. Le tournoi "
                    "est déjà démarré.")},
      {"delete", [&] { return s.del(fmt::format("/api/equipes/{}", c)); }, 422,
       non_autorise("Les équipes ne peuvent être supprimées qu'en phase d'inscription. Le "
                    "tournoi est déjà démarré.")},
  });
  // Still four teams: none of the refused requests added or removed one.
  EXPECT_EQ(s.get(fmt::format("/api/tournois/{}/equipes", t)).json().at("total"), 4);
  // No team route sent anything: the start's event comes right after the creation's.
  EXPECT_EQ(ws.suivant(), evenement("tournoi_demarre", t));

  // Closing moves the status to archive, and the registration refusal now quotes that status.
  ASSERT_EQ(s.put(fmt::format("/api/tournois/{}/cloturer", t)).status, 200u);
  EXPECT_EQ(inscrire("Les Lynx").body,
            non_autorise(fmt::format("Le tournoi #{} n'est pas en phase d'inscription (statut "
                                     "actuel: archive). Les inscriptions sont fermées.",
                                     t)));
  // The same name in another tournament is another team.
  const std::int64_t autre = s.creer_tournoi(R"({"nom":"Coupe d'hiver"})");
  // In the archived tournament "Les Aigles" is refused by the phase check (422), not by a clash.
  // In the new tournament it is accepted (201), so names are unique only within one tournament.
  EXPECT_EQ(inscrire("Les Aigles").status, 422u);
  EXPECT_EQ(s.post(fmt::format("/api/tournois/{}/equipes", autre), nom_json("Les Aigles")).status,
            201u);
}

// A tournament limited to 3 players per team, so the limit is reached after three additions.
TEST(Equipes, PlayersWithinTheLimit) {
  Serveur s;
  const std::int64_t t = s.creer_tournoi(R"({"nom":"Coupe","nb_joueurs_par_equipe":3})");
  const std::int64_t e = s.inscrire(t, "Les Aigles");
  const std::string chemin = fmt::format("/api/equipes/{}/joueurs", e);
  const auto ajouter = [&](std::string_view prenom, std::string_view nom) {
    return s.post(chemin, json::dump(json::Value{{"prenom", std::string(prenom)},
                                                 {"nom", std::string(nom)}}));
  };
  // Reading one team returns its fields with keys sorted, unlike the registration answer, and an
  // empty player list before any addition.
  EXPECT_EQ(s.get(fmt::format("/api/equipes/{}", e)).body,
            fmt::format(R"({{"equipe":{{"buchholz":0.0,"buchholz_tronque":0.0,"id":{},)"
                        R"("id_tournoi":{},"nb_byes":0,"nb_defaites":0,"nb_victoires":0,)"
                        R"("nom":"Les Aigles","points":0}},"joueurs":[]}})",
                        e, t));

  // Both the first and the last name are trimmed, including the no-break space.
  const HttpResponse premier = ajouter(" Jean\t", "\u00a0Dupont ");
  ASSERT_EQ(premier.status, 201u);
  EXPECT_EQ(premier.header("content-type"), "application/json");
  const std::int64_t j1 = premier.json().at("id").get<std::int64_t>();
  EXPECT_EQ(premier.body,
            fmt::format(R"({{"id":{},"id_equipe":{},"prenom":"Jean","nom":"Dupont"}})", j1, e));
  // The log joins first and last name with a space.
  EXPECT_EQ(s.lines_with(fmt::format("korvane::api::equipes: Joueur ajouté : equipe={}, "
                                     "joueur_id={}, nom='Jean Dupont'",
                                     e, j1))
                .size(),
            1u);
  const std::int64_t j2 = s.ajouter_joueur(e, "Anne", "Dupont");
  // Identical names are accepted as a separate player, and that player counts toward the limit:
  // j1, j2 and j3 fill the team.
  const std::int64_t j3 = s.ajouter_joueur(e, "Anne", "Dupont");  // same names: allowed

  const std::string plein =
      "L'équipe 'Les Aigles' a atteint le maximum de 3 joueurs autorisés pour ce tournoi.";
  // With both names blank, the first name is reported. An unknown team answers 404 even with empty
  // names, so the team is checked first. A fourth valid player is refused with 422.
  verifier({
      {"both blank", [&] { return ajouter(" ", ""); }, 400,
       requete_invalide("Le prénom du joueur est obligatoire")},
      {"last name blank", [&] { return ajouter("Paul", "\n"); }, 400,
       requete_invalide("Le nom du joueur est obligatoire")},
      {"limit reached", [&] { return ajouter("Paul", "Martin"); }, 422, non_autorise(plein)},
      {"unknown team",
       [&] { return s.post("/api/equipes/999/joueurs", R"({"prenom":"","nom":""})"); }, 404,
       non_trouve("Équipe #999")},
      {"unknown player", [&] { return s.del("/api/joueurs/999"); }, 404, non_trouve("Joueur #999")},
  });

  // By last name then first name, keys sorted.
  EXPECT_EQ(s.get(fmt::format("/api/equipes/{}", e)).json().at("joueurs").dump(),
            fmt::format(R"([{{"id":{0},"id_equipe":{3},"nom":"Dupont","prenom":"Anne"}},)"
                        R"({{"id":{1},"id_equipe":{3},"nom":"Dupont","prenom":"Anne"}},)"
                        R"({{"id":{2},"id_equipe":{3},"nom":"Dupont","prenom":"Jean"}}])",
                        j2, j3, j1, e));

  // Deleting a player answers 204 with no body, like deleting a team.
  const HttpResponse supprime = s.del(fmt::format("/api/joueurs/{}", j1));
  EXPECT_EQ(supprime.status, 204u);
  EXPECT_EQ(supprime.body, "");
  const auto avertissement = s.lines_with(fmt::format(
      "korvane::api::equipes: Joueur supprimé : id={}, nom='Jean Dupont', equipe={}", j1, e));
  ASSERT_EQ(avertissement.size(), 1u);
  EXPECT_NE(avertissement[0].find(" WARN "), std::string::npos);
  // A second deletion of the same player gives the usual not-found body.
  EXPECT_EQ(s.del(fmt::format("/api/joueurs/{}", j1)).body,
            non_trouve(fmt::format("Joueur #{}", j1)));
  // One place freed, one taken, then full again.
  const std::int64_t j4 = s.ajouter_joueur(e, "Paul", "Martin");
  // The limit counts current players: after one deletion and one addition (j4) the team holds 3
  // again.
  EXPECT_EQ(ajouter("Luc", "Bernard").body, non_autorise(plein));

  // Started: players are frozen, reads still answer.
  for (int i = 0; i < 3; ++i) s.inscrire(t, fmt::format("Equipe {}", i));
  // Three more teams make four in all before the start.
  ASSERT_EQ(s.put(fmt::format("/api/tournois/{}/demarrer", t)).status, 200u);
  // After the start, adding and deleting players are refused with 422, each with its own message.
  verifier({
      {"add", [&] { return ajouter("Luc", "Bernard"); }, 422,
       non_autorise("Les joueurs ne peuvent être ajoutés qu'en phase d'inscription. Le tournoi "
                    "est déjà démarré.")},
      {"delete", [&] { return s.del(fmt::format("/api/joueurs/{}", j4)); }, 422,
       non_autorise("Les joueurs ne peuvent être supprimés qu'en phase d'inscription. Le tournoi "
                    "est déjà démarré.")},
  });
  // The team keeps its three players (j2, j3, j4): the refused deletion of j4 changed nothing.
  EXPECT_EQ(s.get(fmt::format("/api/equipes/{}", e)).json().at("joueurs").size(), 3u);
  // Reads are not gated by the phase: the history still answers 200.
  EXPECT_EQ(s.get(fmt::format("/api/equipes/{}/historique", e)).status, 200u);
}

// Reads of a tournament with nothing in it, reads of unknown ids, and the ordering of names before
// any score.
TEST(Equipes, ReadsOfAFreshTournament) {
  Serveur s;
  const std::int64_t t = s.creer_tournoi();
  // With no match at all, completion is reported as 100.0 and the current round is null.
  EXPECT_EQ(s.get(fmt::format("/api/tournois/{}/statistiques", t)).body,
            fmt::format(R"({{"nb_equipes":0,"nb_matchs_byes":0,"nb_matchs_en_attente":0,)"
                        R"("nb_matchs_joues":0,"nb_matchs_prevus":0,"nb_matchs_restants":0,)"
                        R"("nb_matchs_total":0,"nb_rondes_jouees":0,"nb_rondes_total":0,)"
                        R"("ronde_actuelle":null,"taux_completion":100.0,"tournoi_id":{}}})",
                        t));
  EXPECT_EQ(s.get(fmt::format("/api/tournois/{}/classement", t)).body,
            fmt::format(R"({{"classement":[],"total":0,"tournoi_id":{}}})", t));
  // Computing the standings and the statistics each log one summary line with their counts.
  EXPECT_EQ(s.lines_with(fmt::format("korvane::api::tournois: Classement calculé pour le tournoi "
                                     "#{} : 0 équipes",
                                     t))
                .size(),
            1u);
  EXPECT_EQ(s.lines_with(fmt::format("korvane::api::tournois: Statistiques tournoi #{} : 0/0 "
                                     "rondes, 0/0 matchs joués",
                                     t))
                .size(),
            1u);
  EXPECT_EQ(s.get(fmt::format("/api/tournois/{}/equipes", t)).body, R"({"equipes":[],"total":0})");
  // Every tournament read answers 404 with the same body for an unknown tournament.
  for (const char* route : {"statistiques", "classement", "equipes"}) {
    SCOPED_TRACE(route);
    const HttpResponse r = s.get(fmt::format("/api/tournois/42/{}", route));
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.body, non_trouve("Tournoi #42"));
  }
  verifier({
      {"team", [&] { return s.get("/api/equipes/7"); }, 404, non_trouve("Équipe #7")},
      {"history", [&] { return s.get("/api/equipes/7/historique"); }, 404, non_trouve("Équipe #7")},
  });

  // Byte order of names; before any score every team shares rank 1.
  for (const char* nom : {"alpha", "Zulu", "Écureuil", "Bravo"}) s.inscrire(t, nom);
  // The expected order is byte order. Uppercase ASCII sorts before lowercase, and "É" begins with
  // a UTF-8 byte above every ASCII byte, so "Écureuil" comes last.
  const json::Value equipes = s.get(fmt::format("/api/tournois/{}/equipes", t)).json();
  const json::Value classement = s.get(fmt::format("/api/tournois/{}/classement", t)).json();
  std::vector<std::string> noms, noms_classement;
  for (const auto& e : equipes.at("equipes")) {
    noms.push_back(e.at("nom"));
    EXPECT_EQ(e.at("nb_matchs_joues"), 0);
    // Each listed team has exactly ten fields, nb_matchs_joues among them.
    EXPECT_EQ(e.size(), 10u);
  }
  for (const auto& l : classement.at("classement")) {
    noms_classement.push_back(l.at("nom"));
    // With every team at zero on every criterion, all of them tie at rank 1.
    EXPECT_EQ(l.at("rang"), 1);
  }
  const std::vector<std::string> ordre{"Bravo", "Zulu", "alpha", "Écureuil"};
  EXPECT_EQ(noms, ordre);
  EXPECT_EQ(noms_classement, ordre);
  // Bravo sorts first, so index 0 is its id.
  const std::int64_t bravo = equipes.at("equipes")[0].at("id").get<std::int64_t>();
  EXPECT_EQ(
      s.get(fmt::format("/api/equipes/{}/historique", bravo)).body,
      fmt::format(R"({{"equipe_id":{},"equipe_nom":"Bravo","historique":[],"total":0}})", bravo));
  EXPECT_EQ(s.lines_with(fmt::format("korvane::api::equipes: Historique équipe 'Bravo' (id={}) "
                                     ": 0 matchs",
                                     bravo))
                .size(),
            1u);
}

// Five teams, 3/1/2 points. Round 1 (finished): Alpha 25-20 Bravo, Delta 25-20 Charlie, Echo
// has the bye. Round 2 (running): Alpha - Delta pending, Bravo 23-25 Echo, Charlie has the bye.
TEST(Equipes, ReadsAfterPlayedMatches) {
  Serveur s;
  // Two courts; the rounds below are written directly into the database rather than generated.
  const std::int64_t t = s.creer_tournoi(R"({"nom":"Coupe","nb_terrains":2})");
  std::vector<std::int64_t> e;
  for (const char* nom : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"}) {
    e.push_back(s.inscrire(t, nom));
  }
  const std::int64_t alpha = e[0], bravo = e[1], charlie = e[2], delta = e[3], echo = e[4];
  // The tournament is started through the API, but the pairings are fixed by the test, so the
  // expected numbers do not depend on the round generator.
  ASSERT_EQ(s.put(fmt::format("/api/tournois/{}/demarrer", t)).status, 200u);

  // The same pool the server reads from, so rows written here are seen by the HTTP reads that
  // follow.
  sql::Pool& base = s.base();
  // What round generation stores: the round, its wave and matches, the bye and its credit.
  const auto ronde = [&](std::int32_t numero, std::int64_t a1, std::int64_t b1, std::int64_t a2,
                         std::int64_t b2, std::int64_t bye) {
    // The round, its wave, its matches and the bye credit are written in one db::write.
    return db::write(base, [&](sql::Connection& c) {
      namespace repo = db::repository;
      const std::int64_t r = repo::ronde::creer(c, t, numero);
      const std::int64_t tour = repo::tour::creer(c, r, 1);
      const auto m1 = repo::match_::creer(c, r, a1, b1, bye, tour, 1);
      const auto m2 = repo::match_::creer(c, r, a2, b2, std::nullopt, tour, 2);
      // The bye is a match with one team only, no opponent and no wave or court.
      repo::match_::creer(c, r, bye, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
      // A bye is worth 2 points. With 3 for a win and 1 for a defeat this gives the table below:
      // Echo 2+3=5, Charlie 2+1=3, Bravo 1+1=2.
      repo::equipe::crediter_bye(c, bye, 2);
      // The round is left en_cours, so the score service accepts scores in it.
      repo::ronde::mettre_a_jour_statut(c, r, "en_cours");
      return std::pair{m1, m2};
    });
  };
  const auto score = [&](std::int64_t match, std::int32_t s1, std::int32_t s2) {
    // The score service is called directly inside a write. Its result says whether that score
    // finished the round.
    return db::write(
        base, [&](sql::Connection& c) { return services::match_::saisir_score(c, match, s1, s2); });
  };
  const auto [m1, m2] = ronde(1, alpha, bravo, delta, charlie, echo);
  score(m1, 25, 20);
  // Scoring the second two-team match finishes round 1; the bye needs no score.
  ASSERT_TRUE(score(m2, 25, 20).ronde_cloturee);
  const auto [m3, m4] = ronde(2, alpha, delta, bravo, echo, charlie);
  // m3 (Alpha - Delta) is left without a score, so round 2 stays running.
  score(m4, 23, 25);

  // Six matches in all: four two-team matches and two byes. Three are played (m1, m2, m4) and one
  // is pending (m3). 8 planned = 4 rounds × 2 two-team matches, so 8 − 3 = 5 remain. 75.0 is 3 of
  // the 4 two-team matches stored.
  EXPECT_EQ(s.get(fmt::format("/api/tournois/{}/statistiques", t)).body,
            fmt::format(R"({{"nb_equipes":5,"nb_matchs_byes":2,"nb_matchs_en_attente":1,)"
                        R"("nb_matchs_joues":3,"nb_matchs_prevus":8,"nb_matchs_restants":5,)"
                        R"("nb_matchs_total":6,"nb_rondes_jouees":1,"nb_rondes_total":4,)"
                        R"("ronde_actuelle":2,"taux_completion":75.0,"tournoi_id":{}}})",
                        t));
  // The log counts byes in its total: 3 played out of 6.
  EXPECT_EQ(s.lines_with(fmt::format("Statistiques tournoi #{} : 1/4 rondes, 3/6 matchs joués", t))
                .size(),
            1u);

  // Points, then score difference, then Buchholz: Delta and Alpha differ only by the points
  // of the team each beat.
  struct LigneAttendue {
    std::int64_t id;
    const char* nom;
    int points, victoires, defaites, byes;
    double buchholz, tronque;
    int diff, rang;
  };
  // Delta and Alpha both have 3 points and +5. Delta's opponent Charlie has 3 points and Alpha's
  // opponent Bravo has 2, so Delta ranks ahead. The pending m3 adds nothing to either Buchholz.
  // Bravo: 3 + 5 = 8, truncated to 5 by dropping its lower opponent. Echo's bye adds nothing,
  // leaving 2.
  const LigneAttendue attendu[] = {
      {echo, "Echo", 5, 1, 0, 1, 2.0, 2.0, 2, 1},
      {delta, "Delta", 3, 1, 0, 0, 3.0, 3.0, 5, 2},
      {alpha, "Alpha", 3, 1, 0, 0, 2.0, 2.0, 5, 3},
      {charlie, "Charlie", 3, 0, 1, 1, 3.0, 3.0, -5, 4},
      {bravo, "Bravo", 2, 0, 2, 0, 8.0, 5.0, -7, 5},
  };
  json::Value lignes = json::Value::array();
  for (const LigneAttendue& l : attendu) {
    lignes.push_back({{"id", l.id},
                      {"nom", l.nom},
                      {"points", l.points},
                      {"nb_victoires", l.victoires},
                      {"nb_defaites", l.defaites},
                      {"nb_byes", l.byes},
                      {"buchholz", l.buchholz},
                      {"buchholz_tronque", l.tronque},
                      {"diff_points", l.diff},
                      {"rang", l.rang}});
  }
  EXPECT_EQ(s.get(fmt::format("/api/tournois/{}/classement", t)).body,
            fmt::format(R"({{"classement":{},"total":5,"tournoi_id":{}}})", json::dump(lignes), t));

  // The team list: by name, finished two-team matches only.
  const json::Value equipes = s.get(fmt::format("/api/tournois/{}/equipes", t)).json();
  ASSERT_EQ(equipes.at("total"), 5);
  // Only finished two-team matches count. Bravo has m1 and m4 (2); Alpha's pending m3 and Echo's
  // bye are left out (1 each).
  const std::pair<const char*, int> joues[] = {
      {"Alpha", 1}, {"Bravo", 2}, {"Charlie", 1}, {"Delta", 1}, {"Echo", 1}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(equipes.at("equipes")[i].at("nom"), joues[i].first);
    EXPECT_EQ(equipes.at("equipes")[i].at("nb_matchs_joues"), joues[i].second);
  }
  // Index 4 is Echo: 2 points for the bye plus 3 for the win.
  EXPECT_EQ(equipes.at("equipes")[4].at("points"), 5);

  // Histories, by round: a bye, a defeat, a victory and a match still to be played.
  const auto historique = [&](std::int64_t equipe) {
    return s.get(fmt::format("/api/equipes/{}/historique", equipe));
  };
  // Builds one expected history entry. An absent opponent, name or score becomes JSON null.
  const auto entree = [](std::int64_t match, std::int64_t ronde_id, int numero,
                         std::optional<std::int64_t> adversaire, std::optional<std::string> nom,
                         std::optional<int> pour, std::optional<int> contre, const char* statut,
                         const char* resultat) {
    const auto ou_nul = [](const auto& o) { return o ? json::Value(*o) : json::Value(nullptr); };
    return json::Value{{"id", match},
                       {"id_ronde", ronde_id},
                       {"ronde_numero", numero},
                       {"id_adversaire", ou_nul(adversaire)},
                       {"nom_adversaire", ou_nul(nom)},
                       {"score_equipe", ou_nul(pour)},
                       {"score_adversaire", ou_nul(contre)},
                       {"statut", statut},
                       {"resultat", resultat}};
  };
  // Echo's history lists its rounds in order, so entry 0 is the round 1 bye, which gives round 1's
  // id.
  const json::Value h_echo = historique(echo).json();
  ASSERT_EQ(h_echo.at("total"), 2);
  const std::int64_t r1 = h_echo.at("historique")[0].at("id_ronde").get<std::int64_t>();
  const std::int64_t bye_echo = h_echo.at("historique")[0].at("id").get<std::int64_t>();
  // The ronde helper returns only match ids, so round 2's id is read from the round list.
  const std::int64_t r2 = s.get(fmt::format("/api/tournois/{}/rondes", t))
                              .json()
                              .at("rondes")[1]
                              .at("id")
                              .get<std::int64_t>();
  // The bye entry has no opponent and no scores, with "bye" as both status and result. In m4 Echo
  // was the second team, yet its entry shows 25-23: scores are given from the team's own side.
  EXPECT_EQ(h_echo.at("historique"),
            (json::Value{entree(bye_echo, r1, 1, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, "bye", "bye"),
                         entree(m4, r2, 2, bravo, "Bravo", 25, 23, "termine", "victoire")}));
  const HttpResponse h_bravo = historique(bravo);
  // Bravo's whole body: two defeats, each with Bravo's own score first.
  EXPECT_EQ(h_bravo.body, json::dump(json::Value{
                              {"equipe_id", bravo},
                              {"equipe_nom", "Bravo"},
                              {"historique",
                               {entree(m1, r1, 1, alpha, "Alpha", 20, 25, "termine", "defaite"),
                                entree(m4, r2, 2, echo, "Echo", 23, 25, "termine", "defaite")}},
                              {"total", 2}}));
  // Alpha's unplayed match has null scores and "en_attente" as both status and result.
  EXPECT_EQ(
      historique(alpha).json().at("historique")[1],
      entree(m3, r2, 2, delta, "Delta", std::nullopt, std::nullopt, "en_attente", "en_attente"));
  // The history log counts Bravo's two matches.
  EXPECT_EQ(s.lines_with(fmt::format("korvane::api::equipes: Historique équipe 'Bravo' (id={}) "
                                     ": 2 matchs",
                                     bravo))
                .size(),
            1u);
}

}  // namespace
