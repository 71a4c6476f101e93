/*
 * Shows that repository calls grouped in one sql::Transaction act as one unit: concurrent
 * check-then-insert and count-then-add sequences run one after another, so only as many succeed as
 * the check allows, and a failure partway rolls back the statements before it. Each test opens its
 * own pool on a new database and starts its threads through the shared thread helpers.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>

#include "db/repository/equipe.hpp"
#include "db/repository/tournoi.hpp"
#include "models/datetime.hpp"
#include "sql/transaction.hpp"
#include "support.hpp"
#include "support/queued_writers.hpp"
#include "support/threads.hpp"

namespace {

using db_test::scalar;

// Repository calls made inside one write transaction are atomic together: two requests that
// both check "is a tournament active?" and then insert cannot both succeed.
TEST(RepositoryTransactionTest, CheckThenInsertIsAtomicInsideATransaction) {
  test_support::TempDir dir;
  auto pool = db::init_database((dir / "t.db").string());
  // Atomic because all eight threads may increment them.
  std::atomic<int> created{0};
  std::atomic<int> refused{0};
  test_support::Threads threads("the 8 transactions", test_support::queued_writers(*pool));
  for (int i = 0; i < 8; ++i) {
    threads.start([&, i] {
      // The transaction holds the pool's write turn, so this check and the insert below run while
      // every other transaction waits; once the first commits, each later check sees its
      // tournament.
      sql::Transaction tx(*pool);
      if (db::repository::tournoi::existe_tournoi_actif(tx.connection())) {
        ++refused;
        // Leaves without commit; nothing was written.
        return;
      }
      models::tournoi::Tournoi t;
      t.nom = fmt::format("Tournoi {}", i);
      t.sport = "volleyball";
      t.date_creation = models::datetime::DateTime::now_utc();
      t.statut = models::tournoi::StatutTournoi::Inscription;
      t.nb_joueurs_par_equipe = 4;
      t.nb_terrains = 1;
      db::repository::tournoi::creer(tx.connection(), t);
      tx.commit();
      ++created;
    });
  }
  threads.join();
  // One creation and seven refusals account for all eight threads.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 7);
  auto conn = pool->acquire();
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM tournois"), 1);
}

// The same for a team's size: count, then add, never past the limit.
TEST(RepositoryTransactionTest, PlayerCountStaysWithinTheLimit) {
  test_support::TempDir dir;
  auto pool = db::init_database((dir / "t.db").string());
  {
    auto conn = pool->acquire();
    conn->execute("INSERT INTO tournois (id, nom) VALUES (1, 'Tournoi')");
    db::repository::equipe::creer(*conn, 1, "A");
  }
  constexpr int kLimit = 4;
  test_support::Threads threads("the 10 transactions", test_support::queued_writers(*pool));
  for (int i = 0; i < 10; ++i) {
    threads.start([&, i] {
      sql::Transaction tx(*pool);
      // The first four transactions add a player each; the six after them see 4 and leave without
      // writing.
      if (db::repository::equipe::compter_joueurs(tx.connection(), 1) >= kLimit) return;
      db::repository::equipe::ajouter_joueur(tx.connection(), 1, fmt::format("J{}", i), "Nom");
      tx.commit();
    });
  }
  threads.join();
  auto conn = pool->acquire();
  EXPECT_EQ(db::repository::equipe::compter_joueurs(*conn, 1), kLimit);
}

// A failure in the middle leaves nothing of the transaction's earlier statements.
TEST(RepositoryTransactionTest, AFailureRollsBackEarlierStatements) {
  test_support::TempDir dir;
  auto pool = db::init_database((dir / "t.db").string());
  {
    auto conn = pool->acquire();
    conn->execute("INSERT INTO tournois (id, nom) VALUES (1, 'Tournoi')");
    db::repository::equipe::creer(*conn, 1, "A");
  }
  try {
    sql::Transaction tx(*pool);
    // The first update succeeds inside the transaction; the second throws NotFound for team 99, so
    // commit is never reached and the transaction is destroyed during unwinding.
    db::repository::equipe::mettre_a_jour_stats(tx.connection(), 1, 3, true);
    db::repository::equipe::mettre_a_jour_stats(tx.connection(), 99, 1, false);  // NotFound
    tx.commit();
  } catch (const models::AppError& e) {
    EXPECT_EQ(e.payload(), "Équipe #99");
  }
  auto conn = pool->acquire();
  // Team 1's points stay 0, so the first update was rolled back along with the failed one.
  EXPECT_EQ(db::repository::equipe::trouver_par_id(*conn, 1)->points, 0);
}

}  // namespace
