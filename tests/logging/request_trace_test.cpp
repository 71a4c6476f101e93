/*
 * Checks the per-request log output. Each test installs log capture through Installed with a
 * filter string, builds and enters a request span, fires the request and response events, and
 * compares the captured lines exactly. The expected lines show that the response line's level
 * follows the status class. Statuses 500 to 599 add a failure event from the middleware target,
 * and latency is printed in whole milliseconds. The last test calls the status-text helpers
 * directly.
 */
#include <gtest/gtest.h>

#include "logging/request_trace.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using logging_test::Installed;

// Filter for the main table: info for the system's own target and for both middleware targets, so
// the DEBUG start event is dropped.
constexpr std::string_view kDefault = "korvane=info,http=info,http_layers=info";
// Every captured line has to begin with exactly this timestamp and a space, because the tests
// compare whole lines.
constexpr std::string_view kTime = "2025-03-22T12:34:56.789012Z ";
// Prefix that the entered span adds to each event; it repeats the method, uri and version passed
// to make_request_span below.
constexpr std::string_view kSpan =
    "request{method=GET uri=/api/tournois?statut=en_cours version=HTTP/1.1}: ";

// Builds one expected line: timestamp, a five-character level, span prefix, event text and a
// newline. Callers pad INFO and WARN with a leading space to fill the five characters.
std::string line(std::string_view level, std::string_view rest) {
  return std::string(kTime) + std::string(level) + " " + std::string(kSpan) + std::string(rest) +
         "\n";
}

// One table row: the status and latency passed to on_response, and the full list of lines expected
// afterwards.
struct ResponseCase {
  std::uint16_t status;
  std::chrono::nanoseconds latency;
  std::vector<std::string> lines;
};

// Latency is cut to whole milliseconds, not rounded: 3700us gives 3ms, 999us gives 0ms, and 7ms +
// 999us gives 7ms. 1xx to 3xx log at INFO, 4xx at WARN with "erreur client", and 500 and above at
// ERROR with "erreur serveur".
TEST(RequestTrace, ResponseLinesByStatusClass) {
  const std::vector<ResponseCase> cases = {
      {200, 3700us, {line(" INFO", "korvane: ← HTTP 200 (3ms) status=200 latency_ms=3")}},
      {200, 999us, {line(" INFO", "korvane: ← HTTP 200 (0ms) status=200 latency_ms=0")}},
      {101, 1s + 2ms, {line(" INFO", "korvane: ← HTTP 101 (1002ms) status=101 latency_ms=1002")}},
      {304, 1ms, {line(" INFO", "korvane: ← HTTP 304 (1ms) status=304 latency_ms=1")}},
      {404,
       12ms,
       {line(" WARN", "korvane: ← HTTP 404 (12ms) — erreur client status=404 latency_ms=12")}},
      {422,
       5ms,
       {line(" WARN", "korvane: ← HTTP 422 (5ms) — erreur client status=422 latency_ms=5")}},
      {500,
       7ms + 999us,
       {line("ERROR", "korvane: ← HTTP 500 (7ms) — erreur serveur status=500 latency_ms=7"),
        line("ERROR",
             "http_layers::trace::on_failure: response failed "
             "classification=Status code: 500 Internal Server Error latency=7 ms")}},
      {503,
       0ns,
       {line("ERROR", "korvane: ← HTTP 503 (0ms) — erreur serveur status=503 latency_ms=0"),
        line("ERROR",
             "http_layers::trace::on_failure: response failed "
             "classification=Status code: 503 Service Unavailable latency=0 ms")}},
      {599,
       1ms,
       {line("ERROR", "korvane: ← HTTP 599 (1ms) — erreur serveur status=599 latency_ms=1"),
        line("ERROR",
             "http_layers::trace::on_failure: response failed "
             "classification=Status code: 599 <unknown status code> latency=1 ms")}},
      // Beyond 599: server class line, no failure event.
      {600,
       1ms,
       {line("ERROR", "korvane: ← HTTP 600 (1ms) — erreur serveur status=600 latency_ms=1")}},
  };
  // Each case builds its own Installed, so lines from earlier cases never reach this case's
  // comparison.
  for (const auto& c : cases) {
    Installed installed(kDefault);
    auto span = logging::request_trace::make_request_span("GET", "/api/tournois?statut=en_cours",
                                                          "HTTP/1.1");
    {
      auto entered = span.enter();
      logging::request_trace::on_request();  // DEBUG: not shown by the default filter
      logging::request_trace::on_response(c.status, c.latency);
    }
    EXPECT_EQ(installed.lines(), c.lines) << "status " << c.status;
  }
}

// With http_layers at debug the start event passes, still carrying the span prefix; no response is
// sent, so it is the only line.
TEST(RequestTrace, StartEventWhenTheMiddlewareDebugLevelPasses) {
  Installed installed("korvane=info,http_layers=debug");
  auto span =
      logging::request_trace::make_request_span("GET", "/api/tournois?statut=en_cours", "HTTP/1.1");
  auto entered = span.enter();
  logging::request_trace::on_request();
  EXPECT_EQ(installed.lines(),
            std::vector<std::string>{
                line("DEBUG", "http_layers::trace::on_request: started processing request")});
}

// With an invalid logging.level the system's own targets match no directive: the response
// line goes, the span and the failure event stay.
TEST(RequestTrace, InvalidSystemLevelKeepsSpanAndFailureOnly) {
  Installed installed("http=info,http_layers=info");
  auto span =
      logging::request_trace::make_request_span("GET", "/api/tournois?statut=en_cours", "HTTP/1.1");
  auto entered = span.enter();
  // Even with the korvane response line filtered out, a 500 still produces the middleware failure
  // event under the span.
  logging::request_trace::on_response(500, 2ms);
  EXPECT_EQ(installed.lines(),
            std::vector<std::string>{
                line("ERROR",
                     "http_layers::trace::on_failure: response failed "
                     "classification=Status code: 500 Internal Server Error latency=2 ms")});
}

TEST(RequestTrace, SpanHiddenWhenTheMiddlewareIsFilteredOut) {
  Installed installed("korvane=info");
  auto span = logging::request_trace::make_request_span("GET", "/", "HTTP/1.1");
  // Without any directive for http_layers the span is disabled. Entering it still works, and the
  // response line is printed with no span prefix: timestamp, level and text only.
  EXPECT_FALSE(span.is_enabled());
  auto entered = span.enter();
  logging::request_trace::on_response(200, 1ms);
  EXPECT_EQ(installed.lines(),
            std::vector<std::string>{std::string(kTime) + " INFO korvane: ← HTTP 200 (1ms) "
                                                          "status=200 latency_ms=1\n"});
}

// reason_phrase returns an empty string for a code it has no phrase for, as with 599. status_text
// joins the code and the phrase with one space.
TEST(RequestTrace, ReasonPhrases) {
  EXPECT_EQ(logging::request_trace::reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(logging::request_trace::reason_phrase(404), "Not Found");
  EXPECT_EQ(logging::request_trace::reason_phrase(599), "");
  EXPECT_EQ(logging::request_trace::status_text(502), "502 Bad Gateway");
}

}  // namespace
