/*
 * Writes test tournaments straight through the repositories, each step on a connection taken from
 * the shared pool and given back at the end of its scope. suisse builds on tournoi and ronde,
 * creates the first round's matches, scores them through the match service, and works out the
 * expected standings from those scores.
 */
#include "support/graine.hpp"

#include <optional>
#include <stdexcept>

#include "db/repository/equipe.hpp"
#include "db/repository/match_.hpp"
#include "db/repository/ronde.hpp"
#include "db/repository/tournoi.hpp"
#include "db/unit_of_work.hpp"
#include "models/datetime.hpp"
#include "models/enum_text.hpp"
#include "models/tournoi.hpp"
#include "services/match_.hpp"
#include "sql/pool.hpp"

namespace test_support {

Graine::Graine(std::shared_ptr<sql::Pool> pool) : pool_(std::move(pool)) {}

Tournoi Graine::tournoi(const OptionsTournoi& o) {
  models::tournoi::Tournoi t;
  t.nom = "Tournoi d'essai";
  t.sport = "volleyball";
  t.date_creation = models::datetime::DateTime::now_utc();
  t.statut = models::from_text<models::tournoi::StatutTournoi>(o.statut).value();
  t.nb_rondes = o.nb_rondes.value_or(0);
  t.nb_joueurs_par_equipe = 4;
  t.nb_terrains = o.nb_terrains;
  t.points_victoire = o.points_victoire;
  t.points_defaite = o.points_defaite;
  t.points_bye = o.points_bye;
  Tournoi r;
  {
    // The inner scope gives the connection back before equipes acquires one, so this method never
    // holds two at once.
    auto c = pool_->acquire();
    r.id = db::repository::tournoi::creer(*c, t);
  }
  r.equipes = equipes(r.id, o.nb_equipes);
  return r;
}

std::vector<std::int64_t> Graine::equipes(std::int64_t tournoi, int n, int premier) {
  auto c = pool_->acquire();
  std::vector<std::int64_t> ids;
  for (int i = premier; i < premier + n; ++i) {
    ids.push_back(db::repository::equipe::creer(*c, tournoi, nom_equipe(i)));
  }
  return ids;
}

std::int64_t Graine::ronde(std::int64_t tournoi, std::int32_t numero, const std::string& statut) {
  auto c = pool_->acquire();
  const std::int64_t id = db::repository::ronde::creer(*c, tournoi, numero);
  // A round is created en_attente and moved one step at a time: any status other than en_attente
  // gets en_cours, and only terminee gets the second step.
  if (statut != "en_attente") db::repository::ronde::mettre_a_jour_statut(*c, id, "en_cours");
  if (statut == "terminee") db::repository::ronde::mettre_a_jour_statut(*c, id, "terminee");
  return id;
}

Tournoi Graine::suisse(int n, std::int32_t nb_terrains) {
  Tournoi t = tournoi({.statut = "en_cours",
                       .nb_equipes = n,
                       .nb_terrains = nb_terrains,
                       .nb_rondes = 3,
                       .points_victoire = 3,
                       .points_defaite = 1,
                       .points_bye = 3});
  const auto& ids = t.equipes;
  const auto id_ronde = ronde(t.id, 1, "en_cours");
  std::vector<std::int64_t> matchs;
  {
    auto c = pool_->acquire();
    for (int i = 0; i + 1 < n; i += 2) {
      // Pairs teams 0-1, 2-3 and so on; with n = 5 this makes two matches and leaves ids[4] for
      // the bye.
      matchs.push_back(db::repository::match_::creer(*c, id_ronde, ids[i], ids[i + 1], std::nullopt,
                                                     std::nullopt, std::nullopt));
    }
    if (n % 2 == 1) {
      db::repository::match_::creer(*c, id_ronde, ids[n - 1], std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt);
      db::repository::equipe::crediter_bye(*c, ids[n - 1], 3);
    }
  }
  for (std::size_t i = 0; i < matchs.size(); ++i) {
    db::write(*pool_, [&](sql::Connection& c) {
      // Match i ends 25 to 10 + i, so with 3 pairs the margins are 15, 14 and 13; each score is
      // its own write.
      services::match_::saisir_score(c, matchs[i], 25, 10 + static_cast<std::int32_t>(i));
    });
  }
  // The order those scores give, worked out here rather than asked of the standings under
  // test. Pair i's winner has 3 points and a difference of 15 - i, its loser 1 point and
  // i - 15; the bye 3 points and no difference. No two teams tie while 15 - i stays above 0.
  const int paires = n / 2;
  // From 16 pairs on, pair 15 ends 25 to 25 and the order built below no longer holds.
  if (paires > 15) throw std::logic_error("Graine::suisse: more than 30 teams tie");
  // Expected order: winners by falling margin, then the bye (3 points, difference 0), then losers
  // from smallest to largest deficit; n = 5 gives ids 0, 2, 4, 3, 1.
  for (int i = 0; i < paires; ++i) t.classement.push_back(ids[2 * i]);
  if (n % 2 == 1) t.classement.push_back(ids[n - 1]);
  for (int i = paires - 1; i >= 0; --i) t.classement.push_back(ids[2 * i + 1]);
  return t;
}

}  // namespace test_support
