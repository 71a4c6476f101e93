/*
 * Parses filter text: comma-separated directives, each a level alone, a target alone, or
 * target=level. parse_directive handles one item and for_each_item splits and trims the text.
 * Filter::parse stops at the first bad item, while parse_lenient reports it and goes on.
 * Filter::add keeps one directive per target and rebuilds the length-sorted copy and the highest
 * level after each addition.
 */
#include <algorithm>

#include <fmt/format.h>

#include "logging/pipeline.hpp"
#include "text/ascii.hpp"
#include "text/trim.hpp"

namespace logging {

namespace {

// Targets are module paths; brackets and braces would be span and field selectors, which this
// filter does not have, so they make a directive invalid rather than silently match nothing.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::none_of(target.begin(), target.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '[' ||
           c == ']' || c == '{' || c == '}' || c == '"' || c == ',' || c == '=';
  });
}

}  // namespace

// Level words match case-insensitively, so "WARN" and "Warn" both work; a single digit 0 to 5 is
// cast straight to the LevelFilter's underlying value.
std::optional<LevelFilter> parse_level_filter(std::string_view text) noexcept {
  static constexpr std::pair<std::string_view, LevelFilter> kWords[] = {
      {"off", LevelFilter::Off},   {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info}, {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
  };
  for (const auto& [word, level] : kWords) {
    if (text::iequals(text, word)) return level;
  }
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') {
    return static_cast<LevelFilter>(text[0] - '0');
  }
  return std::nullopt;
}

Directive parse_directive(std::string_view text) {
  const std::string_view item = text::trim(text, text::kAsciiWhitespace);
  if (item.empty()) throw DirectiveError("empty directive");
  const auto eq = item.find('=');
  if (eq == std::string_view::npos) {
    // A level word alone sets the default (empty target), so a target spelled like a level, such
    // as "info", can only be given with an explicit level, as "info=trace".
    if (auto level = parse_level_filter(item)) return Directive{"", *level};
    if (!valid_target(item)) throw DirectiveError(fmt::format("invalid target `{}`", item));
    // A target alone allows everything from it: "net" becomes ("net", Trace).
    return Directive{std::string(item), LevelFilter::Trace};
  }
  // Split at the first '=', so "a=b=c" yields target "a" and the invalid level "b=c".
  const std::string_view target = text::trim(item.substr(0, eq), text::kAsciiWhitespace);
  const std::string_view level_text = text::trim(item.substr(eq + 1), text::kAsciiWhitespace);
  if (!valid_target(target)) {
    throw DirectiveError(target.empty() ? std::string("missing target before `=`")
                                        : fmt::format("invalid target `{}`", target));
  }
  // "net=" with nothing after '=' means Trace, as if no level were given.
  if (level_text.empty()) return Directive{std::string(target), LevelFilter::Trace};
  auto level = parse_level_filter(level_text);
  if (!level) {
    throw DirectiveError(fmt::format(
        "invalid level `{}`: expected one of trace, debug, info, warn, error, off, or a digit "
        "from 0 to 5",
        level_text));
  }
  return Directive{std::string(target), *level};
}

namespace {

template <typename OnItem>
void for_each_item(std::string_view text, OnItem&& on_item) {
  // The loop runs while start <= size so the text after the last comma is an item too; empty items
  // are skipped, so "a,,b," gives "a" and "b", and "" gives nothing.
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item =
        text::trim(text.substr(start, comma - start), text::kAsciiWhitespace);
    if (!item.empty()) on_item(item);
    start = comma + 1;
  }
}

}  // namespace

Filter Filter::parse(std::string_view text) {
  Filter filter;
  for_each_item(text, [&](std::string_view item) { filter.add(parse_directive(item)); });
  return filter;
}

Filter Filter::parse_lenient(
    std::string_view text,
    const std::function<void(std::string_view item, std::string_view reason)>& on_error) {
  Filter filter;
  for_each_item(text, [&](std::string_view item) {
    try {
      filter.add(parse_directive(item));
    } catch (const DirectiveError& e) {
      // on_error may be empty; bad items are then skipped silently.
      if (on_error) on_error(item, e.what());
    }
  });
  return filter;
}

void Filter::add(Directive directive) {
  // A repeated target replaces the earlier directive in place, so the last one wins:
  // "net=info,net=warn" keeps ("net", Warn).
  auto same = std::find_if(directives_.begin(), directives_.end(),
                           [&](const Directive& d) { return d.target == directive.target; });
  if (same != directives_.end()) {
    *same = std::move(directive);
  } else {
    directives_.push_back(std::move(directive));
  }
  by_length_ = directives_;
  // Longest target first; the sort is stable, so targets of equal length keep their insertion
  // order, and the default (empty target) sorts last.
  std::stable_sort(
      by_length_.begin(), by_length_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  // Recomputed from every directive, since a replacement may have lowered the highest level.
  max_verbosity_ = 0;
  for (const Directive& d : directives_) {
    max_verbosity_ = std::max(max_verbosity_, static_cast<std::uint8_t>(d.level));
  }
}

}  // namespace logging
