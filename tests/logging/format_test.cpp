/*
 * Tests the text form of events and the span context around them: golden plain and coloured lines,
 * value and time formatting, escaping of control characters, span enabling, field recording,
 * threads and exit order, and how the pipeline hands events to its layers. Most tests build an
 * Installed fixture from a filter string and read back what it captured, either plain lines or
 * per-event records with their plain and coloured forms. The expected lines all carry the same
 * timestamp, 2025-03-22T12:34:56.789012Z.
 */
#include <gtest/gtest.h>

// GCC 12 with the address sanitizer reports a temporary of the field lists below as possibly
// uninitialised; every field is constructed before use.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "logging/logging.hpp"
#include "support/log_capture.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"

namespace {

using logging_test::Installed;

// The events of the golden test: nested spans, fields of every kind, every level.
void emit_golden_events() {
  {
    // The spans nest from the outer request through lister_tournois to creer; the event prints
    // them outer to inner, joined by ":", before its target. display() values print unquoted.
    logging::Span request(logging::Level::Info, "http_layers::trace", "request",
                          {{"method", logging::display("GET")},
                           {"uri", logging::display("/api/tournois?x=1")},
                           {"version", logging::display("HTTP/1.1")}});
    auto entered = request.enter();
    // The span macros create and enter a span that stays in the context until the end of the
    // enclosing block.
    KV_INFO_SPAN("korvane::api::tournois", "lister_tournois");
    KV_SPAN(logging::Level::Info, "korvane::db::repository::equipe", "creer",
            {{"id_tournoi", 7}, {"nom", "Les Aigles"}, {"actif", true}, {"ratio", 0.5}});
    // String fields are quoted with quote and backslash escaped, display() values are unquoted,
    // integers print plainly, and a whole double keeps ".0".
    KV_INFO("korvane::db::repository::equipe", "Équipe créée",
            {{"id", std::int64_t{42}},
             {"nom", std::string("A \"B\" \\ C")},
             {"n", 3u},
             {"neg", -4},
             {"x", 2.0},
             {"payload", logging::display("SaisieScore { a: 1 }")}});
  }
  KV_WARN("korvane", "plain");
  // With an empty message, only the fields follow the target.
  KV_ERROR("korvane::x", "", {{"only", 1}});
  KV_DEBUG("korvane::y", "no fields");
  KV_TRACE("korvane::z", "trace level");
}

// Level names are padded to five characters, which puts two spaces after the timestamp for INFO
// and WARN.
TEST(LineFormat, GoldenLineWithSpansAndFields) {
  Installed installed("trace");
  emit_golden_events();
  const std::vector<std::string> expected = {
      "2025-03-22T12:34:56.789012Z  INFO "
      "request{method=GET uri=/api/tournois?x=1 version=HTTP/1.1}:lister_tournois:"
      "creer{id_tournoi=7 nom=\"Les Aigles\" actif=true ratio=0.5}: "
      "korvane::db::repository::equipe: Équipe créée id=42 nom=\"A \\\"B\\\" \\\\ C\" n=3 "
      "neg=-4 x=2.0 payload=SaisieScore { a: 1 }\n",
      "2025-03-22T12:34:56.789012Z  WARN korvane: plain\n",
      "2025-03-22T12:34:56.789012Z ERROR korvane::x: only=1\n",
      "2025-03-22T12:34:56.789012Z DEBUG korvane::y: no fields\n",
      "2025-03-22T12:34:56.789012Z TRACE korvane::z: trace level\n",
  };
  EXPECT_EQ(installed.lines(), expected);
}

// The console's palette, byte for byte; a target or a name holding an ESC of its own keeps it
// as it is in both forms.
TEST(LineFormat, GoldenColouredLines) {
  Installed installed("trace");
  emit_golden_events();
  // The ESC in the target and in the field name is kept as it is, unlike the escaping applied to
  // messages and values.
  KV_INFO(
      "korvane::\x1b"
      "odd",
      "raw", {{"f\x1b", 1}});
  const std::vector<std::string> expected = {
      "\x1b[2m2025-03-22T12:34:56.789012Z\x1b[0m \x1b[32m INFO\x1b[0m "
      "\x1b[1mrequest{\x1b[0m\x1b[3mmethod\x1b[0m\x1b[2m=\x1b[0mGET "
      "\x1b[3muri\x1b[0m\x1b[2m=\x1b[0m/api/tournois?x=1 "
      "\x1b[3mversion\x1b[0m\x1b[2m=\x1b[0mHTTP/1.1\x1b[1m}\x1b[0m\x1b[2m:\x1b[0m"
      "\x1b[1mlister_tournois\x1b[0m\x1b[2m:\x1b[0m"
      "\x1b[1mcreer{\x1b[0m\x1b[3mid_tournoi\x1b[0m\x1b[2m=\x1b[0m7 "
      "\x1b[3mnom\x1b[0m\x1b[2m=\x1b[0m\"Les Aigles\" \x1b[3mactif\x1b[0m\x1b[2m=\x1b[0mtrue "
      "\x1b[3mratio\x1b[0m\x1b[2m=\x1b[0m0.5\x1b[1m}\x1b[0m\x1b[2m:\x1b[0m "
      "\x1b[2mkorvane::db::repository::equipe:\x1b[0m Équipe créée "
      "\x1b[3mid\x1b[0m\x1b[2m=\x1b[0m42 \x1b[3mnom\x1b[0m\x1b[2m=\x1b[0m\"A \\\"B\\\" \\\\ C\" "
      "\x1b[3mn\x1b[0m\x1b[2m=\x1b[0m3 \x1b[3mneg\x1b[0m\x1b[2m=\x1b[0m-4 "
      "\x1b[3mx\x1b[0m\x1b[2m=\x1b[0m2.0 \x1b[3mpayload\x1b[0m\x1b[2m=\x1b[0mSaisieScore { a: 1 "
      "}\n",
      "\x1b[2m2025-03-22T12:34:56.789012Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mkorvane:\x1b[0m "
      "plain\n",
      "\x1b[2m2025-03-22T12:34:56.789012Z\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mkorvane::x:\x1b[0m "
      "\x1b[3monly\x1b[0m\x1b[2m=\x1b[0m1\n",
      "\x1b[2m2025-03-22T12:34:56.789012Z\x1b[0m \x1b[34mDEBUG\x1b[0m \x1b[2mkorvane::y:\x1b[0m no "
      "fields\n",
      "\x1b[2m2025-03-22T12:34:56.789012Z\x1b[0m \x1b[35mTRACE\x1b[0m \x1b[2mkorvane::z:\x1b[0m "
      "trace "
      "level\n",
      "\x1b[2m2025-03-22T12:34:56.789012Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mkorvane::\x1b"
      "odd:\x1b[0m raw \x1b[3mf\x1b\x1b[0m\x1b[2m=\x1b[0m1\n",
  };
  std::vector<std::string> coloured;
  for (const auto& e : installed.layer().events()) coloured.push_back(e.coloured);
  EXPECT_EQ(coloured, expected);
  EXPECT_EQ(installed.lines().back(),
            "2025-03-22T12:34:56.789012Z  INFO korvane::\x1b"
            "odd: raw f\x1b=1\n");
}

TEST(LineFormat, ColouredOnlyWhenAsked) {
  Installed installed("trace");
  KV_INFO("korvane", "hello", {{"a", 1}});
  const auto events = installed.layer().events();
  ASSERT_EQ(events.size(), 1u);
  // The plain form has no escape bytes, while the coloured form wraps the level.
  EXPECT_EQ(events[0].line.find('\x1b'), std::string::npos);
  EXPECT_NE(events[0].coloured.find("\x1b[32m INFO\x1b[0m"), std::string::npos);
  // Stripping the escape sequences gives the plain line back.
  std::string stripped;
  const std::string& c = events[0].coloured;
  // Each escape sequence runs from ESC to its closing 'm'; skipping them must leave exactly the
  // plain line.
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] == '\x1b') {
      i = c.find('m', i);
      continue;
    }
    stripped += c[i];
  }
  EXPECT_EQ(stripped, events[0].line);
}

TEST(LineFormat, NumbersAndTimes) {
  // Doubles print as shortest text, with ".0" for whole values, "1e21", "NaN" and "-inf". The
  // 64-bit extremes print in full, and an empty string prints as two quotes.
  const std::vector<std::pair<logging::Value, std::string>> values = {
      {logging::Value(0.1), "0.1"},
      {logging::Value(1.0), "1.0"},
      {logging::Value(-2.5), "-2.5"},
      {logging::Value(1e21), "1e21"},
      {logging::Value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {logging::Value(-std::numeric_limits<double>::infinity()), "-inf"},
      {logging::Value(std::uint64_t{18446744073709551615ull}), "18446744073709551615"},
      {logging::Value(std::int64_t{-9223372036854775807ll - 1}), "-9223372036854775808"},
      {logging::Value(false), "false"},
      {logging::Value(""), "\"\""},
  };
  for (const auto& [value, text] : values) {
    std::string out;
    logging::format_value(out, value);
    EXPECT_EQ(out, text);
  }
  std::string micros;
  // format_time_micros appends six fractional digits to its argument, while format_time_millis
  // returns three; the zero time point is the epoch.
  logging::format_time_micros(micros, logging_test::fixed_time());
  EXPECT_EQ(micros, "2025-03-22T12:34:56.789012Z");
  EXPECT_EQ(logging::format_time_millis(logging_test::fixed_time()), "2025-03-22T12:34:56.789Z");
  EXPECT_EQ(logging::format_time_millis(logging::TimePoint{}), "1970-01-01T00:00:00.000Z");
}

// Texts from outside (a relayed client log line, a team name, a request URI) must not be able
// to start a line of their own in the console or the file.
TEST(LineFormat, ControlCharactersCannotForgeLines) {
  Installed installed("trace");
  const std::string forged = "ok\r\n2025-01-01T00:00:00.000000Z ERROR korvane: fake\x1b[31m\x7f";
  KV_WARN("korvane::api::logs", forged,
          {{"nom", forged},
           {"uri", logging::display("/a\nb\tc")},
           {"nel", std::string("x\xc2\x85y\xe2\x80\xa8z")},
           {"nul", std::string("a\0b", 3)}});
  const auto lines = installed.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_EQ(line,
            "2025-03-22T12:34:56.789012Z  WARN korvane::api::logs: "
            "ok\\r\\n2025-01-01T00:00:00.000000Z ERROR korvane: fake\\u{1b}[31m\\u{7f} "
            "nom=\"ok\\r\\n2025-01-01T00:00:00.000000Z ERROR korvane: fake\\u{1b}[31m\\u{7f}\" "
            "uri=/a\\nb\\tc nel=\"x\\u{85}y\\u{2028}z\" nul=\"a\\0b\"\n");
  // Ordinary non-ASCII text is kept as it is.
  KV_INFO("korvane", "é ← — 🏐 \xc3\xa9", {{"t", "Équipe 🏐"}});
  EXPECT_EQ(installed.lines().back(),
            "2025-03-22T12:34:56.789012Z  INFO korvane: é ← — 🏐 é t=\"Équipe 🏐\"\n");
}

TEST(Spans, DisabledSpansAreNotInTheContext) {
  // "hidden" is Info under korvane::db=warn, and "too_verbose" is Debug under korvane=info, so
  // only "outer" shows in the context. After the block, no span is left.
  Installed installed("korvane=info,korvane::db=warn");
  {
    KV_INFO_SPAN("korvane::api", "outer", {{"a", 1}});
    KV_INFO_SPAN("korvane::db::repository", "hidden", {{"b", 2}});
    KV_SPAN(logging::Level::Debug, "korvane::api", "too_verbose");
    KV_WARN("korvane::db::repository", "inside");
  }
  KV_INFO("korvane::api", "outside");
  const std::vector<std::string> expected = {
      "2025-03-22T12:34:56.789012Z  WARN outer{a=1}: korvane::db::repository: inside\n",
      "2025-03-22T12:34:56.789012Z  INFO korvane::api: outside\n",
  };
  EXPECT_EQ(installed.lines(), expected);
}

TEST(Spans, RecordAddsOrReplacesFields) {
  Installed installed("trace");
  logging::Span span(logging::Level::Info, "korvane", "s", {{"a", 1}});
  auto entered = span.enter();
  // record replaces an existing field in place, so "a" stays first, and appends a new one after
  // the others.
  span.record("b", "x");
  span.record("a", 2);
  KV_INFO("korvane", "m");
  EXPECT_EQ(installed.lines().back(),
            "2025-03-22T12:34:56.789012Z  INFO s{a=2 b=\"x\"}: korvane: m\n");
  // A default Span is disabled, and recording on it does nothing.
  logging::Span disabled;
  disabled.record("a", 1);  // nothing happens
  EXPECT_FALSE(disabled.is_enabled());
}

TEST(Spans, ArgumentsOfFilteredMacrosAreNotEvaluated) {
  Installed installed("korvane=info");
  int evaluated = 0;
  auto count = [&] {
    ++evaluated;
    return std::string("x");
  };
  // Debug is below korvane=info, and "http" matches no directive, so none of these arguments run.
  // The enabled event then evaluates its message and its field once each, making 2.
  KV_DEBUG("korvane", count(), {{"f", count()}});
  KV_SPAN(logging::Level::Debug, "korvane", "s", {{"f", count()}});
  KV_INFO("http", count());
  EXPECT_EQ(evaluated, 0);
  KV_INFO("korvane", count(), {{"f", count()}});
  EXPECT_EQ(evaluated, 2);
}

// The request span is created on an I/O thread and entered on the thread that runs the handler.
TEST(Spans, EnteredOnAnotherThread) {
  Installed installed("trace");
  logging::Span request(logging::Level::Info, "http_layers::trace", "request",
                        {{"method", logging::display("POST")}});
  test_support::Threads worker("the thread entering the span");
  // The span is entered on the worker thread only; after the join, the main thread's event carries
  // no span, as the context belongs to each thread.
  worker.start([&] {
    auto entered = request.enter();
    KV_INFO_SPAN("korvane::api::logs", "recevoir_log");
    KV_WARN("korvane::api::logs", "from the pool");
  });
  worker.join();
  KV_INFO("korvane", "main thread, no span");
  const std::vector<std::string> expected = {
      "2025-03-22T12:34:56.789012Z  WARN request{method=POST}:recevoir_log: korvane::api::logs: "
      "from the pool\n",
      "2025-03-22T12:34:56.789012Z  INFO korvane: main thread, no span\n",
  };
  EXPECT_EQ(installed.lines(), expected);
}

TEST(Spans, OutOfOrderExitRemovesTheRightSpan) {
  Installed installed("trace");
  logging::Span a(logging::Level::Info, "k", "a");
  logging::Span b(logging::Level::Info, "k", "b");
  auto ea = std::make_unique<logging::Span::Entered>(a.enter());
  auto eb = std::make_unique<logging::Span::Entered>(b.enter());
  // Exiting a first removes a even though b entered later, so "m" still carries b and "n" carries
  // none.
  ea.reset();
  KV_INFO("k", "m");
  eb.reset();
  KV_INFO("k", "n");
  const std::vector<std::string> expected = {
      "2025-03-22T12:34:56.789012Z  INFO b: k: m\n",
      "2025-03-22T12:34:56.789012Z  INFO k: n\n",
  };
  EXPECT_EQ(installed.lines(), expected);
}

TEST(Pipeline, NothingPassesWithoutAPipelineOrWithAnEmptyFilter) {
  // With no pipeline installed, nothing is enabled and max_level is Off; an empty filter drops
  // even errors.
  logging::uninstall();
  EXPECT_FALSE(logging::enabled(logging::Level::Error, "korvane"));
  EXPECT_EQ(logging::max_level(), logging::LevelFilter::Off);
  Installed installed("");
  KV_ERROR("korvane", "x");
  EXPECT_TRUE(installed.lines().empty());
}

TEST(Pipeline, PlainRecordsAreFilteredByTheirTargetAndStoredAsLog) {
  Installed installed("sqlite=warn");
  // Plain records go through the same target filter; only the Error on "sqlite" passes, and its
  // module is "log".
  logging::emit_plain(logging::Level::Info, "sqlite", "(27) notice");
  logging::emit_plain(logging::Level::Error, "sqlite", "(1) no such table: logs");
  logging::emit_plain(logging::Level::Error, "other", "x");
  const auto events = installed.layer().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].line, "2025-03-22T12:34:56.789012Z ERROR sqlite: (1) no such table: logs\n");
  EXPECT_EQ(events[0].target, "sqlite");
  EXPECT_EQ(events[0].module, "log");
}

TEST(Pipeline, LayersSeeEventsInOrderOnTheEmittingThread) {
  struct Recorder : logging::Layer {
    std::vector<std::string>* out;
    std::string name;
    Recorder(std::vector<std::string>* o, std::string n) : out(o), name(std::move(n)) {}
    // Layers are called synchronously in the order of pipeline.layers, so one shared vector
    // records their order.
    void on_event(const logging::Event& e) override {
      out->push_back(name + ":" + std::string(e.message));
    }
  };
  std::vector<std::string> seen;
  logging::Pipeline pipeline;
  pipeline.filter = logging::Filter::parse("info");
  pipeline.layers.push_back(std::make_shared<Recorder>(&seen, "console"));
  pipeline.layers.push_back(std::make_shared<Recorder>(&seen, "file"));
  pipeline.layers.push_back(std::make_shared<Recorder>(&seen, "db"));
  logging::install(std::move(pipeline));
  KV_INFO("x", "one");
  // Debug is below "info" and is skipped by every layer; after uninstall, no layer is called at
  // all.
  KV_DEBUG("x", "skipped");
  logging::uninstall();
  KV_INFO("x", "after");
  const std::vector<std::string> expected = {"console:one", "file:one", "db:one"};
  EXPECT_EQ(seen, expected);
}

TEST(Pipeline, ConsoleLayerWritesWholeColouredLines) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  logging::Pipeline pipeline;
  pipeline.filter = logging::Filter::parse("trace");
  // Four threads share one console writer, and each of the 800 lines must come out whole, starting
  // with the coloured prefix.
  auto console = logging::ConsoleWriter::start({out, true, {}});
  pipeline.layers.push_back(std::make_shared<logging::ConsoleLayer>(console));
  pipeline.clock = [] { return logging_test::fixed_time(); };
  logging::install(std::move(pipeline));
  test_support::Threads threads("the 4 logging threads");
  for (int t = 0; t < 4; ++t) {
    threads.start([t] {
      for (int i = 0; i < 200; ++i) KV_INFO("korvane", "line", {{"t", t}, {"i", i}});
    });
  }
  threads.join();
  logging::uninstall();
  // flush waits up to kWaitLimit for the queued lines. rewind then moves to the start of the file
  // to read what was written.
  ASSERT_TRUE(console->flush(test_support::kWaitLimit));
  std::rewind(out);
  std::string all;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, out)) all.append(buf, n);
  std::fclose(out);
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\n', start);
    // Every byte belongs to a newline-terminated line: no line is cut or interleaved with another.
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(start, end - start);
    EXPECT_TRUE(line.starts_with("\x1b[2m2025-03-22T12:34:56.789012Z\x1b[0m \x1b[32m INFO\x1b[0m"))
        << line;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 800u);
}

}  // namespace
