// Simultaneous requests on one tournament over the real server. Each race is started by
// threads released together; the stored state must be what some sequential order of the same
// requests gives, and no request may answer 500.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "support/ecoute.hpp"
#include "support/ensemble.hpp"
#include "support/serveur.hpp"

namespace {

using test_support::conflit;
using test_support::Ecoute;
using test_support::ensemble;
using test_support::evenement;
using test_support::HttpResponse;
using test_support::non_autorise;
using test_support::Requete;
using test_support::Serveur;

// How many answers had that status and body.
int nombre(const std::vector<HttpResponse>& reponses, unsigned s, const std::string& corps) {
  // The body must match byte for byte, so a refusal carrying any other text, or a 500, is left out
  // and makes the expected count fall short.
  return static_cast<int>(
      std::count_if(reponses.begin(), reponses.end(),
                    [&](const HttpResponse& r) { return r.status == s && r.body == corps; }));
}

// Counts by status alone, whatever the body; used where only one answer may succeed and its body
// is not compared.
int statut(const std::vector<HttpResponse>& reponses, unsigned s) {
  return static_cast<int>(std::count_if(reponses.begin(), reponses.end(),
                                        [&](const HttpResponse& r) { return r.status == s; }));
}

// Requests released together in each race; the expected refusal counts are derived from it, e.g.
// 12 creations give 1 created and 12 - 1 = 11 refused.
constexpr int kFils = 12;

// Five rounds on one server. Each round must end with its winner archived, because any creation is
// refused while a tournament is active, and the next round would then see no 201 at all.
TEST(TournoisConcurrence, OneOfSimultaneousCreationsIsStored) {
  Serveur s;
  const std::string refus = conflit(
      "Un tournoi est déjà en cours ou en phase d'inscription. Clôturez-le avant d'en créer un "
      "nouveau.");
  constexpr int kEssais = 5;
  for (int essai = 0; essai < kEssais; ++essai) {
    SCOPED_TRACE(essai);
    std::vector<Requete> requetes;
    for (int i = 0; i < kFils; ++i) {
      requetes.push_back({"POST", "/api/tournois", fmt::format(R"({{"nom":"Coupe {}"}})", i)});
    }
    // The answers are read in the order of the requests; the index-based checks in the tests below
    // rely on that.
    const auto reponses = ensemble(s.port(), requetes);
    // As in any sequential order: the first is created, every later one finds it active.
    ASSERT_EQ(statut(reponses, 201), 1);
    // The eleven others must all carry the conflict body, exactly as if each had arrived after the
    // winner.
    EXPECT_EQ(nombre(reponses, 409, refus), kFils - 1);
    // The ASSERT above has already stopped the round unless one 201 exists, so cree always points
    // at a real answer here.
    const auto cree = std::find_if(reponses.begin(), reponses.end(),
                                   [](const HttpResponse& r) { return r.status == 201; });
    // Archiving frees the single active slot for the next round's race.
    s.archiver(cree->json().at("id").get<std::int64_t>());
  }
  const json::Value liste = s.get("/api/tournois").json();
  // One tournament per round and none from refused requests: 5 rounds give a total of 5.
  EXPECT_EQ(liste.at("total"), kEssais);
  // Every refused creation logs one warning: 5 rounds × 11 refusals = 55 lines, no more and no
  // fewer.
  EXPECT_EQ(s.lines_with("Tentative de création d'un tournoi alors qu'un tournoi est déjà actif",
                         kEssais * (kFils - 1))
                .size(),
            static_cast<std::size_t>(kEssais * (kFils - 1)));
}

// Three rounds, each on a fresh tournament: twelve identical starts, then twelve identical closes,
// with the event stream checked to hold one event of each kind.
TEST(TournoisConcurrence, SimultaneousStartsAndClosesSucceedOnce) {
  Serveur s;
  Ecoute ws(s);
  for (int essai = 0; essai < 3; ++essai) {
    SCOPED_TRACE(essai);
    const std::int64_t t = s.creer_tournoi();
    // The creation event is consumed first, so the two reads at the end of the round see only the
    // start and the close.
    ASSERT_EQ(ws.suivant(), evenement("tournoi_cree", t));
    // Five teams are enough to start, and with no round count given they fix it at 4.
    s.inscrire_equipes(t, 5);
    const Requete demarrer{"PUT", fmt::format("/api/tournois/{}/demarrer", t), ""};
    const Requete cloturer{"PUT", fmt::format("/api/tournois/{}/cloturer", t), ""};

    // The losers find the tournament already en_cours, so their refusal names the transition
    // en_cours → en_cours rather than any other source state.
    auto reponses = ensemble(s.port(), std::vector<Requete>(kFils, demarrer));
    EXPECT_EQ(statut(reponses, 200), 1);
    EXPECT_EQ(nombre(reponses, 422, non_autorise("Transition invalide : en_cours → en_cours")),
              kFils - 1);
    const json::Value demarre = s.get(fmt::format("/api/tournois/{}", t)).json();
    EXPECT_EQ(demarre.at("statut"), "en_cours");
    // Five teams and no given count give 4 rounds, as in the 5-team case of the round-count table
    // in the single-request tests.
    EXPECT_EQ(demarre.at("nb_rondes"), 4);
    // Only the winning start logs its line.
    EXPECT_EQ(s.lines_with(fmt::format("Tournoi démarré : id={},", t)).size(), 1u);

    // The losers of the close race find the tournament already archived, so they report archive →
    // archive.
    reponses = ensemble(s.port(), std::vector<Requete>(kFils, cloturer));
    EXPECT_EQ(statut(reponses, 200), 1);
    EXPECT_EQ(nombre(reponses, 422, non_autorise("Transition invalide : archive → archive")),
              kFils - 1);
    const json::Value cloture = s.get(fmt::format("/api/tournois/{}", t)).json();
    EXPECT_EQ(cloture.at("statut"), "archive");
    // The close keeps the start date that the winning start wrote.
    EXPECT_EQ(cloture.at("date_debut"), demarre.at("date_debut"));

    // One event each: the next one after them is the next creation's.
    EXPECT_EQ(ws.suivant(), evenement("tournoi_demarre", t));
    EXPECT_EQ(ws.suivant(), evenement("tournoi_cloture", t));
  }
}

// One start raced against 5 registrations, 2 deletions and 2 renames on a tournament holding 6
// teams. Each change either lands before the start and is counted by it, or comes after and is
// refused with 422.
TEST(TournoisConcurrence, TeamChangesRacingAStartAreCountedOrRefused) {
  Serveur s;
  for (int essai = 0; essai < 4; ++essai) {
    SCOPED_TRACE(essai);
    const std::int64_t t = s.creer_tournoi();
    // The rename check below expects equipes[2] and equipes[3] to be named Equipe 03 and Equipe 04
    // when their rename is refused.
    const auto equipes = s.inscrire_equipes(t, 6);
    // The start is request 0, so reponses[0] is its answer.
    std::vector<Requete> requetes{{"PUT", fmt::format("/api/tournois/{}/demarrer", t), ""}};
    for (int i = 0; i < 5; ++i) {
      requetes.push_back({"POST", fmt::format("/api/tournois/{}/equipes", t),
                          fmt::format(R"({{"nom":"Nouvelle {}"}})", i)});
    }
    // Deletions and renames alternate from index 6: delete at 6 and 8, rename at 7 and 9.
    for (int i = 0; i < 2; ++i) {
      requetes.push_back({"DELETE", fmt::format("/api/equipes/{}", equipes[i]), ""});
      requetes.push_back({"PUT", fmt::format("/api/equipes/{}", equipes[2 + i]),
                          fmt::format(R"({{"nom":"Renommée {}"}})", i)});
    }
    const auto reponses = ensemble(s.port(), requetes);
    ASSERT_EQ(reponses[0].status, 200u) << reponses[0].body;  // never fewer than 4 teams
    int inscrites = 0, supprimees = 0;
    // Starts at 1 to skip the start's own answer.
    for (std::size_t i = 1; i < reponses.size(); ++i) {
      const HttpResponse& r = reponses[i];
      // 201 is a registration, 200 a rename, 204 a deletion, 422 a change refused after the start;
      // anything else, a 500 included, fails.
      EXPECT_TRUE(r.status == 201 || r.status == 200 || r.status == 204 || r.status == 422)
          << r.status << " " << r.body;
      inscrites += r.status == 201;
      supprimees += r.status == 204;
    }
    // What the start counted is what is stored, and the round count follows from it.
    const std::int64_t nb = 6 + inscrites - supprimees;
    const json::Value stats = s.get(fmt::format("/api/tournois/{}/statistiques", t)).json();
    EXPECT_EQ(stats.at("nb_equipes"), nb);
    // Round count from the team count: up to 4 teams give 3, up to 8 give 4, otherwise 5; here nb
    // lies between 4 and 11, so 8 gives 4 and 9 gives 5.
    const int rondes = nb <= 4 ? 3 : nb <= 8 ? 4 : 5;
    EXPECT_EQ(stats.at("nb_rondes_total"), rondes);
    // The start's log line must carry the same two numbers, showing the start counted exactly the
    // stored teams.
    EXPECT_EQ(s.lines_with(fmt::format("Tournoi démarré : id={}, nb_equipes={}, nb_rondes={}", t,
                                       nb, rondes))
                  .size(),
              1u);
    // A refused change left its team as it was.
    for (int i = 0; i < 2; ++i) {
      // Rename i was request 7 + 2i: 7 for the first, 9 for the second.
      const HttpResponse& renommee = reponses[7 + 2 * i];
      const json::Value equipe = s.get(fmt::format("/api/equipes/{}", equipes[2 + i])).json();
      EXPECT_EQ(equipe.at("equipe").at("nom"), renommee.status == 200
                                                   ? fmt::format("Renommée {}", i)
                                                   : fmt::format("Equipe {:02}", 3 + i));
    }
    // Closing leaves no active tournament, so the next round's creer_tournoi is accepted.
    ASSERT_EQ(s.put(fmt::format("/api/tournois/{}/cloturer", t)).status, 200u);
  }
}

// Twelve simultaneous registrations of one name in padded forms; all count as one name, so one is
// stored and the others are refused.
TEST(TournoisConcurrence, SameNameTwiceGivesOneTeam) {
  Serveur s;
  const std::int64_t t = s.creer_tournoi();
  const std::string chemin = fmt::format("/api/tournois/{}/equipes", t);
  // The padding is spaces, a tab, a newline, a no-break space and an ideographic space; the
  // expected conflict text quotes the bare name, so every form must be read as that name.
  const char* variantes[] = {"{}", " {}", "{} ", "\t{}", "{}\n", "\u00a0{}", "  {}  ", "{}\u3000"};
  for (int essai = 0; essai < 4; ++essai) {
    SCOPED_TRACE(essai);
    const std::string nom = fmt::format("Les Aigles {}", essai);
    std::vector<Requete> requetes;
    for (int i = 0; i < kFils; ++i) {
      // The format string is chosen at run time, hence fmt::runtime; i % 8 cycles through the
      // eight forms, so each is sent once or twice among the 12.
      const std::string variante = fmt::format(fmt::runtime(variantes[i % 8]), nom);
      requetes.push_back({"POST", chemin, json::dump(json::Value{{"nom", variante}})});
    }
    const auto reponses = ensemble(s.port(), requetes);
    EXPECT_EQ(statut(reponses, 201), 1);
    EXPECT_EQ(nombre(reponses, 409,
                     conflit(fmt::format("Une équipe nommée '{}' est déjà inscrite dans ce "
                                         "tournoi",
                                         nom))),
              kFils - 1);
  }
  // Four rounds, one stored team each: total 4.
  EXPECT_EQ(s.get(fmt::format("/api/tournois/{}/equipes", t)).json().at("total"), 4);

  // Teams given one new name at once: one takes it, the others keep theirs.
  for (int essai = 0; essai < 4; ++essai) {
    SCOPED_TRACE(essai);
    std::vector<std::int64_t> ids;
    std::vector<Requete> requetes;
    const std::string nouveau = fmt::format("Nouveau {}", essai);
    for (int i = 0; i < 4; ++i) {
      // Names of the form essai-i never clash with one another or with earlier rounds.
      ids.push_back(s.inscrire(t, fmt::format("{}-{}", essai, i)));
      requetes.push_back({"PUT", fmt::format("/api/equipes/{}", ids.back()),
                          json::dump(json::Value{{"nom", nouveau}})});
    }
    const auto reponses = ensemble(s.port(), requetes);
    EXPECT_EQ(statut(reponses, 200), 1);
    // Three losers, and the rename conflict is worded "existe déjà", not the registration's "est
    // déjà inscrite".
    EXPECT_EQ(
        nombre(reponses, 409,
               conflit(fmt::format("Une équipe nommée '{}' existe déjà dans ce tournoi", nouveau))),
        3);
    for (int i = 0; i < 4; ++i) {
      // Each team holds either the new name, if its rename won, or the name it was registered
      // with.
      EXPECT_EQ(s.get(fmt::format("/api/equipes/{}", ids[i])).json().at("equipe").at("nom"),
                reponses[i].status == 200 ? nouveau : fmt::format("{}-{}", essai, i));
    }
  }
}

// The tournament allows 4 players per team; each round sends twelve simultaneous additions to a
// new, empty team.
TEST(TournoisConcurrence, SimultaneousPlayersStayWithinTheLimit) {
  Serveur s;
  const std::int64_t t = s.creer_tournoi(R"({"nom":"Coupe","nb_joueurs_par_equipe":4})");
  for (int essai = 0; essai < 4; ++essai) {
    SCOPED_TRACE(essai);
    // A new team per round starts with no players; its name appears in the refusal text checked
    // below.
    const std::int64_t e = s.inscrire(t, fmt::format("Equipe {}", essai));
    std::vector<Requete> requetes;
    for (int i = 0; i < kFils; ++i) {
      requetes.push_back({"POST", fmt::format("/api/equipes/{}/joueurs", e),
                          fmt::format(R"({{"prenom":"Joueur","nom":"{}"}})", i)});
    }
    const auto reponses = ensemble(s.port(), requetes);
    // As one after the other: four in, the rest refused.
    EXPECT_EQ(statut(reponses, 201), 4);
    // 12 - 4 = 8 refusals, all with the limit message.
    EXPECT_EQ(
        nombre(reponses, 422,
               non_autorise(fmt::format("L'équipe 'Equipe {}' a atteint le maximum de 4 joueurs "
                                        "autorisés pour ce tournoi.",
                                        essai))),
        kFils - 4);
    // The stored list holds the four accepted players and no more.
    EXPECT_EQ(s.get(fmt::format("/api/equipes/{}", e)).json().at("joueurs").size(), 4u);
  }
}

}  // namespace
