// Cost of logging on the emitting thread: a filtered-out event, an enabled event queued for
// the daily file, and one inside three nested spans. The file writer thread drains the queue
// meanwhile; lines it could not take in time are dropped and counted, never waited for.
// BM_RequestLogging is what every request costs with the default set-up (console, daily file,
// database layer): the request span and the response line.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "logging/logging.hpp"
#include "logging/pipeline.hpp"
#include "logging/request_trace.hpp"
#include "services/logger/logger.hpp"

// Heap allocations of the whole program (every thread), counted to show the heap traffic of a
// logged request.
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// GCC 12 takes the free() below for a mismatch once it sees this operator new inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

class FilePipeline {
 public:
  FilePipeline() {
    dir_ = std::filesystem::temp_directory_path() /
           fmt::format("korvane-bench-{}-{}", ::getpid(), counter_++);
    std::filesystem::create_directories(dir_);
    logging::FileWriter::Options options;
    options.directory = dir_;
    writer_ = logging::FileWriter::start(options);
    logging::Pipeline pipeline;
    pipeline.filter = logging::Filter::parse("korvane=info,http=info,http_layers=info");
    pipeline.layers.push_back(std::make_shared<logging::FileLayer>(writer_));
    logging::install(std::move(pipeline));
  }
  ~FilePipeline() {
    logging::uninstall();
    writer_->release();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::size_t dropped() const { return writer_->dropped(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  std::shared_ptr<logging::FileWriter> writer_;
};

void BM_FilteredOutEvent(benchmark::State& state) {
  FilePipeline pipeline;
  std::int64_t id = 7;
  for (auto _ : state) {
    KV_DEBUG("korvane::db::repository::equipe", fmt::format("Équipe #{} lue", id),
             {{"id", id}, {"nom", "Les Aigles"}});
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_FilteredOutEvent);

void BM_FilteredOutSpan(benchmark::State& state) {
  FilePipeline pipeline;
  std::int64_t id = 7;
  for (auto _ : state) {
    KV_SPAN(logging::Level::Debug, "korvane::db::repository::equipe", "trouver", {{"id", id}});
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_FilteredOutSpan);

void BM_EnabledEventToFile(benchmark::State& state) {
  FilePipeline pipeline;
  std::int64_t id = 7;
  for (auto _ : state) {
    KV_INFO("korvane::services::match_", fmt::format("Score saisi pour le match #{}", id),
            {{"id_match", id}, {"score_equipe_1", 25}, {"score_equipe_2", 23}});
  }
  state.counters["dropped"] = static_cast<double>(pipeline.dropped());
}
BENCHMARK(BM_EnabledEventToFile);
BENCHMARK(BM_EnabledEventToFile)->Threads(4);

void BM_EventInThreeNestedSpans(benchmark::State& state) {
  FilePipeline pipeline;
  logging::Span request(logging::Level::Info, "http_layers::trace", "request",
                        {{"method", logging::display("PUT")},
                         {"uri", logging::display("/api/matchs/42/score")},
                         {"version", logging::display("HTTP/1.1")}});
  auto in_request = request.enter();
  KV_INFO_SPAN("korvane::api::matchs", "saisir_score_handler", {{"id", 42}});
  KV_INFO_SPAN("korvane::services::match_", "saisir_score", {{"id_match", 42}});
  std::int64_t id = 42;
  for (auto _ : state) {
    KV_INFO("korvane::db::repository::match_", fmt::format("Match #{} mis à jour", id),
            {{"id", id}});
  }
  state.counters["dropped"] = static_cast<double>(pipeline.dropped());
}
BENCHMARK(BM_EventInThreeNestedSpans);

// The process's own set-up, its console going to /dev/null, in a directory of its own.
class DefaultPipeline {
 public:
  DefaultPipeline() {
    dir_ = std::filesystem::temp_directory_path() / fmt::format("korvane-bench-{}-d", ::getpid());
    std::filesystem::create_directories(dir_);
    console_ = std::fopen("/dev/null", "w");
    config::LoggingConfig config;
    config.file_path = (dir_ / "logs" / "tournoi.log").string();
    services::logger::SetupOptions options;
    options.read_environment = false;
    options.console = console_;
    options.connect_sqlite_log = false;
    auto [guard, receiver] = services::logger::build_logging(config, options);
    guard_ = std::move(guard);
  }
  ~DefaultPipeline() {
    logging::uninstall();
    guard_.release();
    std::fclose(console_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
  std::FILE* console_ = nullptr;
  services::logger::LogGuard guard_;
};

void BM_RequestLogging(benchmark::State& state) {
  static DefaultPipeline* pipeline = nullptr;
  if (state.thread_index() == 0) pipeline = new DefaultPipeline;
  const std::uint64_t allocations = g_allocations.load();
  for (auto _ : state) {
    logging::Span span =
        logging::request_trace::make_request_span("GET", "/api/tournois/12/equipes", "HTTP/1.1");
    {
      auto entered = span.enter();
      logging::request_trace::on_request();
    }
    auto entered = span.enter();
    logging::request_trace::on_response(200, std::chrono::microseconds(1700));
  }
  if (state.thread_index() == 0) {
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - allocations) /
                           static_cast<double>(state.iterations() * state.threads()));
    delete pipeline;
    pipeline = nullptr;
  }
}
BENCHMARK(BM_RequestLogging)->UseRealTime();
BENCHMARK(BM_RequestLogging)->Threads(4)->UseRealTime();

}  // namespace
