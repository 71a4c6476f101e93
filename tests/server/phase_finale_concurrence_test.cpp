// Eight requests at once on the real server for each change of a final phase (creation, start,
// score entry, closing a tour, closing a final): one wins, the others get the answer a second
// request in sequence gets, and the bracket ends exactly as that of a twin tournament driven one
// request at a time.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "support/ensemble.hpp"
#include "support/phase_finale.hpp"
#include "support/serveur.hpp"

namespace {

using test_support::conflit;
using test_support::creation;
using test_support::ensemble;
using test_support::Graine;
using test_support::HttpResponse;
using test_support::normaliser;
using test_support::Serveur;
using test_support::sets;
using test_support::Tournoi;

constexpr int kEnsemble = 8;

class PhaseFinaleConcurrence : public test_support::AvecServeur<PhaseFinaleConcurrence> {
 protected:
  static void SetUpTestSuite() {
    serveur_ = new Serveur({.semer = [](Graine& g) {
      course_ = new Tournoi(g.suisse(8, 2));
      sequence_ = new Tournoi(g.suisse(8, 2));
    }});
  }
  static void TearDownTestSuite() {
    delete serveur_;
    delete course_;
    delete sequence_;
  }

  static json::Value vue(const Tournoi& t) {
    return get(fmt::format("/api/tournois/{}/phase-finale", t.id)).json();
  }
  // The twins' brackets, each in the form both share.
  static void comparer() {
    EXPECT_EQ(json::dump(normaliser(vue(*course_), course_->classement)),
              json::dump(normaliser(vue(*sequence_), sequence_->classement)));
  }
  // Of the answers, the index of the one success; the others must be `refus`.
  static std::size_t un_seul(const std::vector<HttpResponse>& reponses, unsigned succes,
                             const std::string& refus) {
    std::size_t gagnant = reponses.size();
    for (std::size_t i = 0; i < reponses.size(); ++i) {
      if (reponses[i].status == succes) {
        EXPECT_EQ(gagnant, reponses.size()) << "a second success: " << reponses[i].body;
        gagnant = i;
      } else {
        EXPECT_EQ(reponses[i].status, 409u) << reponses[i].body;
        EXPECT_EQ(reponses[i].body, refus);
      }
    }
    EXPECT_LT(gagnant, reponses.size()) << "no success";
    return gagnant;
  }

  static Tournoi* course_;
  static Tournoi* sequence_;
};

Tournoi* PhaseFinaleConcurrence::course_ = nullptr;
Tournoi* PhaseFinaleConcurrence::sequence_ = nullptr;

std::int64_t id(const json::Value& objet) {
  return objet["id"].get<std::int64_t>();
}

TEST_F(PhaseFinaleConcurrence, OneWinsTheOthersGetTheSequentialAnswer) {
  const std::string creer_course = fmt::format("/api/tournois/{}/phase-finale", course_->id);
  const std::string creer_sequence = fmt::format("/api/tournois/{}/phase-finale", sequence_->id);
  const std::string deja_creee = conflit("Une phase finale existe déjà pour ce tournoi");

  // Creation.
  auto reponses = ensemble(kEnsemble, [&](int) { return post(creer_course, creation(4)); });
  const auto phase_course = id(reponses[un_seul(reponses, 201, deja_creee)].json());
  auto r = post(creer_sequence, creation(4));
  ASSERT_EQ(r.status, 201);
  const auto phase_sequence = id(r.json());
  r = post(creer_sequence, creation(4));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, deja_creee);
  comparer();

  // Start.
  const std::string demarrer = fmt::format("/api/phase-finale/{}/demarrer", phase_course);
  reponses = ensemble(kEnsemble, [&](int) { return post(demarrer); });
  un_seul(reponses, 200, conflit("La phase finale est déjà démarrée (statut ≠ en_attente)"));
  ASSERT_EQ(post(fmt::format("/api/phase-finale/{}/demarrer", phase_sequence)).status, 200);
  comparer();

  // Score entry: each referee sends another result; the stored one is the winner's.
  auto course = vue(*course_)["haut"]["tours"][0];
  auto sequence = vue(*sequence_)["haut"]["tours"][0];
  auto resultat = [](int i) {
    const auto n = static_cast<std::uint32_t>(i);
    return i % 2 == 0 ? sets({25, 25}, {n, n + 1}) : sets({n, n + 1}, {25, 25});
  };
  auto score = [&](const json::Value& match) {
    return fmt::format("/api/matchs-eliminatoires/{}/score", id(match));
  };
  reponses =
      ensemble(kEnsemble, [&](int i) { return post(score(course["matchs"][0]), resultat(i)); });
  const auto gagnant = un_seul(reponses, 200, conflit("Le score de ce match a déjà été saisi"));
  const auto stocke = vue(*course_)["haut"]["tours"][0]["matchs"][0];
  const auto annonce = reponses[gagnant].json();
  for (const char* cle : {"score_sets_equipe_1", "score_sets_equipe_2", "gagnant_id", "statut"}) {
    EXPECT_EQ(stocke[cle], annonce[cle]) << cle;
  }
  ASSERT_EQ(post(score(sequence["matchs"][0]), resultat(static_cast<int>(gagnant))).status, 200);
  for (const auto* tour : {&course, &sequence}) {
    ASSERT_EQ(post(score((*tour)["matchs"][1]), sets({25}, {20})).status, 200);
  }
  comparer();

  // Closing the semi-finals: one next tour only.
  const std::string terminer =
      fmt::format("/api/tours-eliminatoires/{}/terminer", id(course["tour"]));
  reponses = ensemble(kEnsemble, [&](int) { return post(terminer); });
  un_seul(reponses, 200,
          conflit(fmt::format("Le tour éliminatoire #{} est déjà terminé", id(course["tour"]))));
  ASSERT_EQ(post(fmt::format("/api/tours-eliminatoires/{}/terminer", id(sequence["tour"]))).status,
            200);
  comparer();
  ASSERT_EQ(vue(*course_)["haut"]["tours"].size(), 2u);

  // Closing the final: every close answers alike and the phase plays on below.
  course = vue(*course_)["haut"]["tours"][1];
  sequence = vue(*sequence_)["haut"]["tours"][1];
  for (const auto* tour : {&course, &sequence}) {
    ASSERT_EQ(post(score((*tour)["matchs"][0]), sets({25, 25}, {0, 0})).status, 200);
  }
  const std::string terminer_finale =
      fmt::format("/api/tours-eliminatoires/{}/terminer", id(course["tour"]));
  reponses = ensemble(kEnsemble, [&](int) { return post(terminer_finale); });
  for (const auto& reponse : reponses) {
    EXPECT_EQ(reponse.status, 200) << reponse.body;
    EXPECT_EQ(reponse.body, reponses[0].body);
  }
  EXPECT_TRUE(reponses[0].json()["tour_suivant"].is_null());
  ASSERT_EQ(post(fmt::format("/api/tours-eliminatoires/{}/terminer", id(sequence["tour"]))).status,
            200);
  comparer();
  EXPECT_EQ(vue(*course_)["phase"]["statut"], "en_cours");
}

}  // namespace
