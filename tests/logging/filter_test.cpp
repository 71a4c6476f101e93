/*
 * Tests the filter language: level words and digits, single "target=level" directives,
 * comma-separated lists parsed strictly or leniently, and matching. Text is parsed into Directives
 * held by a Filter. enabled(level, target) then lets the longest directive whose target is a plain
 * text prefix of the event's target decide, and passes an event as severe as that directive's
 * level or more. max_level gives the most verbose level any directive allows.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "logging/pipeline.hpp"

namespace {

using logging::Directive;
using logging::Filter;
using logging::Level;
using logging::LevelFilter;

// Words match in any case but only in full ("inf" and "warning" fail); digits 0 to 5 run from Off
// to Trace, and "6", "10" and the empty text give nullopt.
TEST(LevelFilterParse, WordsInAnyCaseAndDigits) {
  const std::vector<std::pair<std::string, std::optional<LevelFilter>>> cases = {
      {"trace", LevelFilter::Trace}, {"DEBUG", LevelFilter::Debug}, {"Warn", LevelFilter::Warn},
      {"iNfO", LevelFilter::Info},   {"error", LevelFilter::Error}, {"OFF", LevelFilter::Off},
      {"0", LevelFilter::Off},       {"1", LevelFilter::Error},     {"2", LevelFilter::Warn},
      {"3", LevelFilter::Info},      {"4", LevelFilter::Debug},     {"5", LevelFilter::Trace},
      {"6", std::nullopt},           {"verbose", std::nullopt},     {"", std::nullopt},
      {"10", std::nullopt},          {"warning", std::nullopt},     {"inf", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(logging::parse_level_filter(text), expected) << "`" << text << "`";
  }
}

// Whitespace is trimmed. A level alone gets the empty target, so it applies to every target. A
// target with no "=" or with an empty level allows Trace. A word that is not a level is taken as a
// target.
TEST(DirectiveParse, Forms) {
  const std::vector<std::pair<std::string, Directive>> cases = {
      {"info", {"", LevelFilter::Info}},
      {"  debug  ", {"", LevelFilter::Debug}},
      {"4", {"", LevelFilter::Debug}},
      {"korvane=info", {"korvane", LevelFilter::Info}},
      {"korvane=DEBUG", {"korvane", LevelFilter::Debug}},
      {"korvane=Warn", {"korvane", LevelFilter::Warn}},
      {"korvane=4", {"korvane", LevelFilter::Debug}},
      {"korvane=", {"korvane", LevelFilter::Trace}},
      {"korvane", {"korvane", LevelFilter::Trace}},
      {"korvane::db::repository=off", {"korvane::db::repository", LevelFilter::Off}},
      {"http_layers=info", {"http_layers", LevelFilter::Info}},
      // A word that names no level, alone, is a target.
      {"verbose", {"verbose", LevelFilter::Trace}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(logging::parse_directive(text), expected) << "`" << text << "`";
  }
}

// The level is everything after the first "=", so "info=debug" is refused as a whole. Brackets and
// braces make a target invalid, and so does an empty target before "=".
TEST(DirectiveParse, Refusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"korvane=verbose",
       "invalid level `verbose`: expected one of trace, debug, info, warn, error, off, or a digit "
       "from 0 to 5"},
      {"korvane::api=loud",
       "invalid level `loud`: expected one of trace, debug, info, warn, error, off, or a digit "
       "from 0 to 5"},
      {"korvane=6",
       "invalid level `6`: expected one of trace, debug, info, warn, error, off, or a digit from "
       "0 to 5"},
      {"=info", "missing target before `=`"},
      {"", "empty directive"},
      {"[span]=info", "invalid target `[span]`"},
      {"korvane{x}=debug", "invalid target `korvane{x}`"},
      {"korvane=info=debug",
       "invalid level `info=debug`: expected one of trace, debug, info, warn, error, off, or a "
       "digit from 0 to 5"},
  };
  for (const auto& [text, message] : cases) {
    try {
      logging::parse_directive(text);
      ADD_FAILURE() << "`" << text << "` parsed";
    } catch (const logging::DirectiveError& e) {
      EXPECT_EQ(std::string(e.what()), message) << "`" << text << "`";
    }
  }
}

// Items are trimmed and empty ones skipped, so an empty list or one of commas only gives no
// directives. Strict parsing throws on any bad item, even after a good one.
TEST(FilterParse, ListsSkipEmptyItemsAndTrim) {
  const Filter filter = Filter::parse(" korvane=info ,, http=warn,");
  const std::vector<Directive> expected = {{"korvane", LevelFilter::Info},
                                           {"http", LevelFilter::Warn}};
  EXPECT_EQ(filter.directives(), expected);
  EXPECT_TRUE(Filter::parse("").directives().empty());
  EXPECT_TRUE(Filter::parse(" , ,").directives().empty());
  EXPECT_THROW(Filter::parse("korvane=info,korvane::api=loud"), logging::DirectiveError);
}

// The callback gets the whole item text and a reason for each refused item, while valid items are
// kept in their order.
TEST(FilterParse, LenientReportsAndKeepsTheRest) {
  std::vector<std::pair<std::string, std::string>> reported;
  const Filter filter =
      Filter::parse_lenient("korvane=verbose,http=info,http_layers=info",
                            [&](std::string_view item, std::string_view reason) {
                              reported.emplace_back(std::string(item), std::string(reason));
                            });
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, "korvane=verbose");
  const std::vector<Directive> expected = {{"http", LevelFilter::Info},
                                           {"http_layers", LevelFilter::Info}};
  EXPECT_EQ(filter.directives(), expected);
}

// A later directive for the same target replaces the level but keeps the first one's position, so
// "korvane" stays first with Error. Warn then fails for "korvane::api" while Error passes.
TEST(FilterParse, LaterSameTargetReplaces) {
  const Filter filter = Filter::parse("korvane=debug,http=info,korvane=error");
  const std::vector<Directive> expected = {{"korvane", LevelFilter::Error},
                                           {"http", LevelFilter::Info}};
  EXPECT_EQ(filter.directives(), expected);
  EXPECT_FALSE(filter.enabled(Level::Warn, "korvane::api"));
  EXPECT_TRUE(filter.enabled(Level::Error, "korvane::api"));
}

struct MatchCase {
  std::string filter;
  Level level;
  std::string target;
  bool passes;
};

// Prefixes are plain text, so "http" also covers "http_layers" and "httpx". The longest matching
// target wins whatever the order of the directives, a targeted match beats the untargeted
// fallback, and a target matched by no directive is refused at every level.
TEST(FilterMatch, LongestTargetDecides) {
  const std::vector<MatchCase> cases = {
      // The default filter with logging.level "info".
      {"korvane=info,http=info,http_layers=info", Level::Info, "korvane", true},
      {"korvane=info,http=info,http_layers=info", Level::Info, "korvane::api::tournois", true},
      {"korvane=info,http=info,http_layers=info", Level::Debug, "korvane::db::repository::equipe",
       false},
      {"korvane=info,http=info,http_layers=info", Level::Info, "http_layers::trace", true},
      {"korvane=info,http=info,http_layers=info", Level::Debug, "http_layers::trace::on_request",
       false},
      {"korvane=info,http=info,http_layers=info", Level::Error, "sqlite", false},
      {"korvane=info,http=info,http_layers=info", Level::Error, "log", false},
      // Plain text prefixes: "http" also begins "http_layers" and "httpx".
      {"http=warn", Level::Warn, "http_layers::trace", true},
      {"http=warn", Level::Info, "httpx", false},
      {"http=warn,http_layers=debug", Level::Debug, "http_layers::trace", true},
      {"http=warn,http_layers=debug", Level::Info, "http::server", false},
      // Longest target wins whichever order the directives come in.
      {"korvane::db=debug,korvane=warn", Level::Debug, "korvane::db::repository::equipe", true},
      {"korvane=warn,korvane::db=debug", Level::Debug, "korvane::db::repository::equipe", true},
      {"korvane=warn,korvane::db=debug", Level::Info, "korvane::api", false},
      {"korvane=debug,korvane::db=off", Level::Error, "korvane::db", false},
      // A directive without target comes after every targeted one.
      {"debug,korvane=error", Level::Warn, "korvane::api", false},
      {"debug,korvane=error", Level::Debug, "sqlite", true},
      {"korvane=error,trace", Level::Trace, "http", true},
      // Target alone and target with empty level: every level.
      {"korvane", Level::Trace, "korvane::x", true},
      {"korvane=", Level::Trace, "korvane::x", true},
      // No match passes nothing; no directive passes nothing.
      {"korvane=trace", Level::Error, "http", false},
      {"", Level::Error, "korvane", false},
      {"off", Level::Error, "korvane", false},
      // Severity: passes when at least as severe as the directive.
      {"warn", Level::Error, "x", true},
      {"warn", Level::Warn, "x", true},
      {"warn", Level::Info, "x", false},
      {"error", Level::Warn, "x", false},
      {"trace", Level::Trace, "x", true},
  };
  // Each case parses its own filter; the level is printed as its integer value.
  for (const auto& c : cases) {
    const Filter filter = Filter::parse(c.filter);
    EXPECT_EQ(filter.enabled(c.level, c.target), c.passes)
        << "filter `" << c.filter << "`, target " << c.target << ", level "
        << static_cast<int>(c.level);
  }
}

// The most verbose level across directives: Debug from info and debug. No directives give Off, and
// a bare target gives Trace.
TEST(FilterMatch, MaxLevel) {
  EXPECT_EQ(Filter::parse("korvane=info,http=debug").max_level(), LevelFilter::Debug);
  EXPECT_EQ(Filter::parse("").max_level(), LevelFilter::Off);
  EXPECT_EQ(Filter::parse("korvane").max_level(), LevelFilter::Trace);
}

}  // namespace
