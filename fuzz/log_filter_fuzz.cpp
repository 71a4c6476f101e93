// Fuzzes the reading of log filter directives ("korvane=debug,http=info"), which come from the
// configuration's logging level and the filter variable (logging::Filter::parse and
// parse_lenient).
//
// Input: the directives up to the first newline, then targets to ask about, one per line.
//
// Checked besides crashes and sanitizer reports:
// - parse gives a filter or throws DirectiveError, nothing else; parse_lenient never throws,
//   reports no item when parse accepts (and then gives the same directives), at least one
//   when it refuses;
// - no directive has an empty, blank-holding or selector-holding target but the global one;
// - for every level and asked target (and each directive's own target and beyond), the
//   filter decides as the directive with the longest target that begins it does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "logging/pipeline.hpp"
#include "property.hpp"

namespace {

using fuzz::check;
using fuzz::current_input;
using fuzz::fail;

bool reference_enabled(const std::vector<logging::Directive>& directives, logging::Level level,
                       std::string_view target) {
  const logging::Directive* best = nullptr;
  for (const auto& d : directives) {
    if (target.starts_with(d.target) && (best == nullptr || d.target.size() > best->target.size()))
      best = &d;
  }
  return best != nullptr && logging::verbosity(level) <= static_cast<std::uint8_t>(best->level);
}

void check_decisions(const logging::Filter& filter, const std::vector<std::string>& targets) {
  constexpr logging::Level kLevels[] = {logging::Level::Trace, logging::Level::Debug,
                                        logging::Level::Info, logging::Level::Warn,
                                        logging::Level::Error};
  for (const auto& target : targets) {
    for (auto level : kLevels) {
      check(filter.enabled(level, target) == reference_enabled(filter.directives(), level, target),
            "decision differs from the longest matching directive");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  current_input.assign(reinterpret_cast<const char*>(data), size);
  std::string_view rest(current_input);
  const auto newline = rest.find('\n');
  const std::string_view text = rest.substr(0, newline);
  std::vector<std::string> targets = {"", "korvane", "korvane::api::logs", "http", "log"};
  if (newline != std::string_view::npos) {
    rest.remove_prefix(newline + 1);
    while (true) {
      const auto end = rest.find('\n');
      targets.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }

  std::optional<logging::Filter> strict;
  try {
    strict = logging::Filter::parse(text);
  } catch (const logging::DirectiveError& e) {
    check(e.what()[0] != '\0', "empty refusal");
  } catch (const std::exception& e) {
    fail(std::string("not a DirectiveError: ") + e.what());
  }

  std::size_t refused = 0;
  logging::Filter lenient;
  try {
    lenient = logging::Filter::parse_lenient(text, [&](std::string_view, std::string_view reason) {
      check(!reason.empty(), "empty reason");
      ++refused;
    });
  } catch (const std::exception& e) {
    fail(std::string("lenient reading threw: ") + e.what());
  }
  if (strict) {
    check(refused == 0, "lenient reading refuses what the strict one accepts");
    check(strict->directives() == lenient.directives(), "the two readings differ");
  } else {
    check(refused > 0, "lenient reading refuses nothing the strict one refuses");
  }

  for (const auto& d : lenient.directives()) {
    if (d.target.empty()) continue;
    check(std::none_of(d.target.begin(), d.target.end(),
                       [](char c) {
                         return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
                                c == '\f' || c == '[' || c == ']' || c == '{' || c == '}' ||
                                c == '"' || c == ',' || c == '=';
                       }),
          "a directive target holds a blank or a selector");
    targets.push_back(d.target);
    targets.push_back(d.target + "::x");
    targets.push_back(d.target.substr(0, d.target.size() - 1));
  }
  check_decisions(lenient, targets);
  return 0;
}
