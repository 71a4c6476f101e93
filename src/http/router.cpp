/*
 * Stores one route per distinct pattern string, in declaration order, each with its split segments
 * and one entry per method. add and add_upgrade both go through route_for, so a repeated pattern
 * reuses its route and a repeated method overwrites its entry. match keeps the routes whose
 * segments all fit the split path, picks the most literal one, then resolves the method, letting
 * HEAD fall back to GET, or else lists the allowed methods.
 */
#include "http/router.hpp"

#include <algorithm>

namespace http {

namespace {

// "/api/tournois/:id" -> {"api", "tournois", ":id"}; "/" -> {""}; a trailing slash gives a
// final empty segment, so "/api/tournois/" differs from "/api/tournois".
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> out;
  // Only one leading slash is dropped, so "/a/b" gives {"a","b"} and "//a" gives {"","a"}.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool is_param(std::string_view segment) {
  // A lone ":" is a literal segment, not a parameter.
  return segment.size() > 1 && segment.front() == ':';
}

}  // namespace

Router::Route& Router::route_for(std::string_view pattern) {
  for (auto& r : routes_) {
    // Patterns compare as exact strings, so "/a/:id" and "/a/:x" become two routes that match the
    // same paths.
    if (r.pattern == pattern) return r;
  }
  Route route;
  route.pattern = std::string(pattern);
  for (auto s : split(route.pattern)) route.segments.emplace_back(s);
  routes_.push_back(std::move(route));
  return routes_.back();
}

void Router::add(std::string_view method, std::string_view pattern, Handler handler, Runs runs) {
  auto& route = route_for(pattern);
  for (auto& e : route.entries) {
    if (e.method == method) {
      e.handler = std::move(handler);
      // A plain handler that replaces an upgrade entry drops the upgrade pointer and flag, so
      // match then reports Kind::Handler.
      e.upgrade.reset();
      e.is_upgrade = false;
      e.runs = runs;
      return;
    }
  }
  route.entries.push_back(Entry{std::string(method), std::move(handler), nullptr, false, runs});
}

void Router::add_upgrade(std::string_view pattern, std::shared_ptr<const UpgradeHandler> handler) {
  auto& route = route_for(pattern);
  for (auto& e : route.entries) {
    if (e.method == "GET") {
      e.handler = nullptr;
      e.upgrade = std::move(handler);
      e.is_upgrade = true;
      return;
    }
  }
  route.entries.push_back(Entry{"GET", nullptr, std::move(handler), true, Runs::Blocking});
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  Match result;
  auto segments = split(path);

  // Among the patterns that match, the one whose first literal/parameter difference is a
  // literal wins; this is the same as preferring literals segment by segment, with
  // backtracking when a literal branch fails further down.
  const Route* best = nullptr;
  for (const auto& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    bool ok = true;
    for (std::size_t i = 0; i < segments.size() && ok; ++i) {
      const auto& p = route.segments[i];
      // A parameter needs a non-empty segment: "/a/" splits to {"a",""} and does not match
      // "/a/:id".
      ok = is_param(p) ? !segments[i].empty() : p == segments[i];
    }
    if (!ok) continue;
    if (best == nullptr) {
      best = &route;
      continue;
    }
    // Example: with best "/api/:id" and candidate "/api/x", best holds the parameter at index 1,
    // so the candidate wins. With no differing position, the earlier route stays.
    for (std::size_t i = 0; i < segments.size(); ++i) {
      bool a = is_param(best->segments[i]);
      bool b = is_param(route.segments[i]);
      if (a != b) {
        if (a) best = &route;
        break;
      }
    }
  }
  if (best == nullptr) return result;

  const Entry* entry = nullptr;
  for (const auto& e : best->entries) {
    if (e.method == method) entry = &e;
  }
  if (entry == nullptr && method == "HEAD") {
    for (const auto& e : best->entries) {
      if (e.method == "GET") entry = &e;
    }
    // This is set only on the fallback path, so a route's own HEAD entry never counts as HEAD
    // served by GET.
    result.head_as_get = entry != nullptr;
  }
  if (entry == nullptr) {
    result.kind = Match::Kind::MethodNotAllowed;
    bool has_head = std::any_of(best->entries.begin(), best->entries.end(),
                                [](const Entry& e) { return e.method == "HEAD"; });
    for (const auto& e : best->entries) {
      if (!result.allow.empty()) result.allow += ',';
      result.allow += e.method;
      // A route with GET and POST answers "GET,HEAD,POST". HEAD is appended only when the route
      // has no HEAD entry of its own.
      if (e.method == "GET" && !has_head) result.allow += ",HEAD";
    }
    return result;
  }

  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (is_param(best->segments[i])) result.params.emplace_back(segments[i]);
  }
  if (entry->is_upgrade) {
    result.kind = Match::Kind::Upgrade;
    result.upgrade = entry->upgrade;
  } else {
    result.kind = Match::Kind::Handler;
    result.handler = &entry->handler;
    result.runs = entry->runs;
  }
  return result;
}

}  // namespace http
