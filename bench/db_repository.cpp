// Cost of a statement through the repositories: 10,000 match inserts one statement at a time
// (each its own implicit transaction, so each pays a WAL commit) against the same inside one
// transaction, and reading a round of matches with their team names.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "db/database.hpp"
#include "db/repository/match_.hpp"
#include "sql/transaction.hpp"

namespace {

constexpr int kMatches = 10000;

// A migrated database in a fresh directory, with one tournament, 64 teams, one round, one wave.
class Fixture {
 public:
  Fixture() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    pool_ = db::init_database((dir_ / "bench.db").string());
    auto conn = pool_->acquire();
    sql::Transaction tx(*conn);
    conn->execute(
        "INSERT INTO tournois (id, nom) VALUES (1, 'Banc d''essai');"
        "INSERT INTO rondes (id, id_tournoi, numero) VALUES (1, 1, 1);"
        "INSERT INTO tours (id, id_ronde, numero) VALUES (1, 1, 1);");
    for (int i = 1; i <= 64; ++i) {
      conn->execute("INSERT INTO equipes (id, id_tournoi, nom) VALUES (" + std::to_string(i) +
                    ", 1, 'Équipe " + std::to_string(i) + "')");
    }
    tx.commit();
  }
  ~Fixture() {
    pool_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  sql::Pool& pool() { return *pool_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<sql::Pool> pool_;
};

void insert_matches(sql::Connection& conn, int count) {
  for (int i = 0; i < count; ++i) {
    const std::int64_t a = 1 + (i % 32);
    db::repository::match_::creer(conn, 1, a, a + 32, std::nullopt, 1, 1 + (i % 8));
  }
}

void BM_InsertMatchesOneStatementEach(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Fixture fixture;
    auto conn = fixture.pool().acquire();
    state.ResumeTiming();
    insert_matches(*conn, kMatches);
  }
  state.SetItemsProcessed(state.iterations() * kMatches);
}
BENCHMARK(BM_InsertMatchesOneStatementEach)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InsertMatchesInOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Fixture fixture;
    auto conn = fixture.pool().acquire();
    state.ResumeTiming();
    sql::Transaction tx(*conn);
    insert_matches(*conn, kMatches);
    tx.commit();
  }
  state.SetItemsProcessed(state.iterations() * kMatches);
}
BENCHMARK(BM_InsertMatchesInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

// One round of `matches` matches (a Swiss round of 2 x matches teams) read with its names.
void BM_ReadRoundWithTeamNames(benchmark::State& state) {
  Fixture fixture;
  {
    auto conn = fixture.pool().acquire();
    sql::Transaction tx(*conn);
    insert_matches(*conn, static_cast<int>(state.range(0)));
    tx.commit();
  }
  for (auto _ : state) {
    auto conn = fixture.pool().acquire();
    auto matchs = db::repository::match_::lister_par_ronde_avec_equipes(*conn, 1);
    benchmark::DoNotOptimize(matchs.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadRoundWithTeamNames)->Arg(8)->Arg(32)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace
