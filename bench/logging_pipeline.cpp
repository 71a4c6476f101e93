// Cost of logging on the emitting thread: a filtered-out event, an enabled event queued for
// the daily file, and one inside three nested spans. The file writer thread drains the queue
// meanwhile; lines it could not take in time are dropped and counted, never waited for.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "logging/pipeline.hpp"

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

}  // namespace
