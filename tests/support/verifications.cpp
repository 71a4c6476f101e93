/*
 * Reads a tournament's matches through the API and checks stored results against what tests sent.
 * lire_matchs gathers every round's matches into a map by id. verifier_totaux recomputes each
 * team's totals from those matches and compares them with the standings. verifier_acquittees
 * compares each score entry with the stored match. Both checks return one message per fault
 * instead of failing.
 */
#include "support/verifications.hpp"

#include <fmt/format.h>

namespace test_support {

namespace {

using json = nlohmann::json;

template <class T>
std::optional<T> optionnel(const json& v) {
  // A JSON null, such as the absent second team of a bye, becomes an empty optional.
  if (v.is_null()) return std::nullopt;
  return v.get<T>();
}

struct TotauxLus {
  std::int64_t points = 0, victoires = 0, defaites = 0, byes = 0, diff = 0;
  bool operator==(const TotauxLus&) const = default;
};

std::string texte(const TotauxLus& t) {
  return fmt::format("points {}, wins {}, defeats {}, byes {}, difference {}", t.points,
                     t.victoires, t.defaites, t.byes, t.diff);
}

}  // namespace

std::map<std::int64_t, MatchLu> lire_matchs(Api& api, std::int64_t tournoi) {
  std::map<std::int64_t, MatchLu> matchs;
  // One call fetches the round list, then one call per round fetches its matches.
  const json rondes = api.exiger(200, "GET", fmt::format("/api/tournois/{}/rondes", tournoi));
  for (const auto& ronde : rondes["rondes"]) {
    const auto id_ronde = ronde["id"].get<std::int64_t>();
    const json lus = api.exiger(200, "GET", fmt::format("/api/rondes/{}/matchs", id_ronde));
    for (const auto& m : lus["matchs"]) {
      MatchLu l;
      l.id = m["id"].get<std::int64_t>();
      l.ronde = id_ronde;
      l.equipe_1 = m["id_equipe_1"].get<std::int64_t>();
      l.equipe_2 = optionnel<std::int64_t>(m["id_equipe_2"]);
      l.s1 = optionnel<std::int32_t>(m["score_equipe_1"]);
      l.s2 = optionnel<std::int32_t>(m["score_equipe_2"]);
      l.statut = m["statut"].get<std::string>();
      matchs[l.id] = std::move(l);
    }
  }
  return matchs;
}

std::vector<std::string> verifier_totaux(Api& api, std::int64_t tournoi) {
  const json t = api.exiger(200, "GET", fmt::format("/api/tournois/{}", tournoi));
  const auto pv = t["points_victoire"].get<std::int64_t>();
  const auto pd = t["points_defaite"].get<std::int64_t>();
  const auto pb = t["points_bye"].get<std::int64_t>();
  const json classement =
      api.exiger(200, "GET", fmt::format("/api/tournois/{}/classement", tournoi));
  const auto matchs = lire_matchs(api, tournoi);

  std::map<std::int64_t, TotauxLus> attendus;
  // Every team in the standings starts at zero, so a team with no finished match or bye is still
  // expected to show all zeros.
  for (const auto& ligne : classement["classement"]) attendus[ligne["id"].get<std::int64_t>()];
  std::vector<std::string> fautes;
  for (const auto& [id, m] : matchs) {
    // Only bye and termine matches count, and a bye credits equipe_1 alone; matches in any other
    // status add nothing.
    if (m.statut == "bye") {
      auto& b = attendus[m.equipe_1];
      b.points += pb;
      b.byes += 1;
    } else if (m.statut == "termine") {
      if (!m.equipe_2 || !m.s1 || !m.s2) {
        fautes.push_back(fmt::format("match #{} finished without both teams and scores", id));
        continue;
      }
      // Equal scores count as a win for team 2. For 25-20, team 1 gains pv, one win and +5, while
      // team 2 gains pd, one defeat and -5.
      const bool gagne_1 = *m.s1 > *m.s2;
      auto& e1 = attendus[m.equipe_1];
      auto& e2 = attendus[*m.equipe_2];
      e1.points += gagne_1 ? pv : pd;
      e2.points += gagne_1 ? pd : pv;
      (gagne_1 ? e1.victoires : e1.defaites) += 1;
      (gagne_1 ? e2.defaites : e2.victoires) += 1;
      e1.diff += *m.s1 - *m.s2;
      e2.diff += *m.s2 - *m.s1;
    }
  }
  std::size_t lignes = 0;
  for (const auto& ligne : classement["classement"]) {
    ++lignes;
    const auto id = ligne["id"].get<std::int64_t>();
    const TotauxLus lu{
        ligne["points"].get<std::int64_t>(), ligne["nb_victoires"].get<std::int64_t>(),
        ligne["nb_defaites"].get<std::int64_t>(), ligne["nb_byes"].get<std::int64_t>(),
        ligne["diff_points"].get<std::int64_t>()};
    if (lu != attendus[id]) {
      fautes.push_back(fmt::format("team #{}: standings [{}], recomputed [{}]", id, texte(lu),
                                   texte(attendus[id])));
    }
  }
  // A team found only in the matches adds an entry to attendus with no standings row, so the two
  // counts differ.
  if (lignes != attendus.size()) {
    fautes.push_back(fmt::format("{} standings rows for {} teams", lignes, attendus.size()));
  }
  return fautes;
}

std::vector<std::string> verifier_acquittees(const std::vector<EnvoiScore>& saisies,
                                             const std::map<std::int64_t, MatchLu>& matchs) {
  // Entries that may be stored: answered 200, or never answered (perhaps committed, perhaps not).
  std::map<std::int64_t, std::vector<const EnvoiScore*>> possibles;
  for (const auto& s : saisies) {
    // Entries answered with any other status are left out of possibles.
    if (s.status == 200 || !s.reponse) possibles[s.match].push_back(&s);
  }
  std::vector<std::string> fautes;
  for (const auto& [id, liste] : possibles) {
    auto lu = matchs.find(id);
    // A match counts as stored only when it is termine with both scores present.
    const bool stocke =
        lu != matchs.end() && lu->second.statut == "termine" && lu->second.s1 && lu->second.s2;
    for (const EnvoiScore* e : liste) {
      if (e->status != 200) continue;
      if (!stocke) {
        fautes.push_back(
            fmt::format("match #{}: {}-{} acknowledged, nothing stored", id, e->s1, e->s2));
        continue;
      }
      const auto s1 = *lu->second.s1, s2 = *lu->second.s2;
      if (e->s1 == s1 && e->s2 == s2) continue;
      // A later commit is possible only for an entry still unanswered when `e` left.
      bool remplace = false;
      for (const EnvoiScore* f : liste) {
        if (f == e || f->s1 != s1 || f->s2 != s2) continue;
        // This is the latest instant f could have been committed: its answer, else the kill. With
        // neither, f counts as later. For example, e is sent at t=10 with 25-20 while 25-22 is
        // stored: a 25-22 entry answered at t=12 accounts for it, but one answered at t=8 does
        // not.
        const auto au_plus_tard = f->reponse ? f->reponse : f->coupure;
        if (!au_plus_tard || *au_plus_tard > e->envoi) remplace = true;
      }
      if (!remplace) {
        fautes.push_back(
            fmt::format("match #{}: {}-{} acknowledged, {}-{} stored, and no entry of that "
                        "score may have come later",
                        id, e->s1, e->s2, s1, s2));
      }
    }
  }
  for (const auto& [id, m] : matchs) {
    if (m.statut != "termine") continue;
    bool envoye = false;
    // possibles[id] inserts an empty list for a match that nobody sent a score to, so its stored
    // score is reported as never sent.
    for (const EnvoiScore* s : possibles[id]) envoye = envoye || (m.s1 == s->s1 && m.s2 == s->s2);
    if (!envoye) {
      fautes.push_back(fmt::format("match #{}: stored score {}-{} was never sent", id,
                                   m.s1.value_or(-1), m.s2.value_or(-1)));
    }
  }
  return fautes;
}

}  // namespace test_support
