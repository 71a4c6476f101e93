// Fuzzes the routing of a request path and the path integer of the handler frame
// (http::Router::match, http::extract::parse_i64 and path_integer), with the route table of
// the API, and the reading of the content type before a JSON body (is_json_content_type).
//
// Input: one byte choosing the method, the path up to the first newline, then a content type.
//
// Checked besides crashes and sanitizer reports:
// - the route found is the one a plain reference finds (same pattern, literals preferred to
//   parameters segment by segment), its parameters put back into the pattern give the path,
//   and a route that lacks the method answers with exactly the route's methods;
// - each parameter reads as a 64-bit integer exactly when a plain reference reads it, to the
//   same value; otherwise the refusal is 400 "Invalid URL: Cannot parse `{}` to a `i64`";
// - an accepted content type is application/json or application/...+json.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "http/extract.hpp"
#include "http/router.hpp"
#include "json/writer.hpp"
#include "property.hpp"
#include "text/ascii.hpp"
#include "text/trim.hpp"

namespace {

using fuzz::check;
using fuzz::current_input;
using fuzz::fail;

struct Route {
  std::string_view method;
  std::string_view pattern;
};

// The routes of the API, and a few more that put parameters beside its literals.
constexpr Route kRoutes[] = {
    {"GET", "/api/health"},
    {"POST", "/api/logs"},
    {"GET", "/api/tournois"},
    {"POST", "/api/tournois"},
    {"GET", "/api/tournois/actif"},
    {"GET", "/api/tournois/:id"},
    {"PUT", "/api/tournois/:id"},
    {"DELETE", "/api/tournois/:id"},
    {"GET", "/api/tournois/:id/classement"},
    {"PUT", "/api/tournois/:id/demarrer"},
    {"PUT", "/api/tournois/:id/cloturer"},
    {"GET", "/api/tournois/:id/equipes"},
    {"POST", "/api/tournois/:id/equipes"},
    {"GET", "/api/tournois/:id/rondes"},
    {"POST", "/api/tournois/:id/rondes/suivante"},
    {"GET", "/api/tournois/:id/statistiques"},
    {"GET", "/api/tournois/:id/phase"},
    {"POST", "/api/tournois/:id/phase"},
    {"GET", "/api/equipes/:id"},
    {"PUT", "/api/equipes/:id"},
    {"DELETE", "/api/equipes/:id"},
    {"GET", "/api/equipes/:id/joueurs"},
    {"POST", "/api/equipes/:id/joueurs"},
    {"GET", "/api/equipes/:id/historique"},
    {"DELETE", "/api/joueurs/:id"},
    {"GET", "/api/rondes/:id"},
    {"GET", "/api/rondes/:id/matchs"},
    {"GET", "/api/rondes/:id/tours"},
    {"POST", "/api/rondes/:id/demarrer"},
    {"POST", "/api/rondes/:id/pause"},
    {"POST", "/api/rondes/:id/reprendre"},
    {"POST", "/api/rondes/:id/cloturer"},
    {"GET", "/api/matchs/:id"},
    {"PUT", "/api/matchs/:id/score"},
    {"GET", "/api/tours/:id"},
    {"GET", "/api/:kind/:id"},
    {"GET", "/api/:kind/:id/:what/:n"},
    {"GET", "/"},
    {"GET", "/api/tournois/"},
};

constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "PATCH", "get"};

http::Router make_router() {
  http::Router router;
  for (const auto& r : kRoutes) {
    router.add(r.method, r.pattern, [pattern = std::string(r.pattern)](http::Request&) {
      return http::Response::text(200, pattern);
    });
  }
  return router;
}

const http::Router& router() {
  static const http::Router r = make_router();
  return r;
}

std::vector<std::string_view> split(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string_view> out;
  while (true) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

bool is_param(std::string_view s) {
  return s.size() > 1 && s.front() == ':';
}

// The pattern a plain reading chooses: every segment matches, and at the first segment where
// two candidates differ in kind, the literal wins.
std::optional<std::string_view> reference_pattern(std::string_view path) {
  const auto segments = split(path);
  std::optional<std::string_view> best;
  for (const auto& r : kRoutes) {
    const auto p = split(r.pattern);
    if (p.size() != segments.size()) continue;
    bool ok = true;
    for (std::size_t i = 0; i < p.size() && ok; ++i) {
      ok = is_param(p[i]) ? !segments[i].empty() : p[i] == segments[i];
    }
    if (!ok || (best && *best == r.pattern)) continue;
    if (!best) {
      best = r.pattern;
      continue;
    }
    const auto b = split(*best);
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (is_param(b[i]) != is_param(p[i])) {
        if (is_param(b[i])) best = r.pattern;
        break;
      }
    }
  }
  return best;
}

std::string expected_allow(std::string_view pattern) {
  std::vector<std::string_view> methods;
  for (const auto& r : kRoutes) {
    if (r.pattern == pattern) methods.push_back(r.method);
  }
  std::string allow;
  for (auto m : methods) {
    if (!allow.empty()) allow += ',';
    allow += m;
    if (m == "GET") allow += ",HEAD";
  }
  return allow;
}

bool has_method(std::string_view pattern, std::string_view method) {
  for (const auto& r : kRoutes) {
    if (r.pattern == pattern && r.method == method) return true;
  }
  return false;
}

// An optional sign, then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> reference_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned __int128 magnitude = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    if (magnitude > (static_cast<unsigned __int128>(1) << 63)) return std::nullopt;
  }
  if (!negative && magnitude == (static_cast<unsigned __int128>(1) << 63)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(-static_cast<__int128>(magnitude))
                  : static_cast<std::int64_t>(magnitude);
}

void check_integer(const std::vector<std::string>& params, std::size_t index) {
  http::Request request;
  request.path_params = params;
  const std::string segment = index < params.size() ? params[index] : "";
  const auto want = reference_i64(segment);
  check(http::extract::parse_i64(segment) == want, "integer read unlike the reference");
  auto got = http::extract::path_integer(request, index);
  if (want) {
    check(std::holds_alternative<std::int64_t>(got) && std::get<std::int64_t>(got) == *want,
          "path integer differs");
    return;
  }
  check(std::holds_alternative<http::Response>(got), "bad path integer accepted");
  const auto& r = std::get<http::Response>(got);
  check(r.status == 400, "path refusal is not 400");
  check(r.body == fmt::format("Invalid URL: Cannot parse `{}` to a `i64`", segment),
        "path refusal text differs");
}

void check_route(std::string_view method, std::string_view path) {
  auto match = router().match(method, path);
  const auto pattern = reference_pattern(path);
  using Kind = http::Router::Match::Kind;
  if (!pattern) {
    check(match.kind == Kind::NotFound, "found a route the reference does not");
    return;
  }
  check(match.kind != Kind::NotFound, "missed the route the reference finds");
  const bool served =
      has_method(*pattern, method) || (method == "HEAD" && has_method(*pattern, "GET"));
  if (!served) {
    check(match.kind == Kind::MethodNotAllowed, "served a method the route lacks");
    check(match.allow == expected_allow(*pattern), "allow lists other methods");
    return;
  }
  check(match.kind == Kind::Handler, "route not served");
  check(match.head_as_get == (method == "HEAD"), "HEAD not answered by GET");
  http::Request request;
  check((*match.handler)(request).body == *pattern, "served by another route");

  // Parameters put back into the pattern give the path.
  const auto p = split(*pattern);
  std::string rebuilt;
  std::size_t next = 0;
  for (auto s : p) {
    rebuilt += '/';
    if (is_param(s)) {
      check(next < match.params.size(), "a parameter is missing");
      rebuilt += match.params[next++];
    } else {
      rebuilt += s;
    }
  }
  check(next == match.params.size(), "too many parameters");
  // The router reads a path without its leading slash as if it had one.
  check(rebuilt == (path.starts_with('/') ? std::string(path) : "/" + std::string(path)),
        "parameters do not give the path back");
  for (std::size_t i = 0; i <= match.params.size(); ++i) check_integer(match.params, i);
}

void check_content_type(std::string_view value) {
  if (!http::extract::is_json_content_type(value)) return;
  const auto trimmed = text::trim(value, text::kSpaceTab);
  const auto essential =
      text::to_lower(text::trim(trimmed.substr(0, trimmed.find(';')), text::kSpaceTab));
  check(essential.starts_with("application/"), "accepted another type");
  const std::string_view subtype = std::string_view(essential).substr(12);
  check(subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json")),
        "accepted another subtype");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  current_input.assign(reinterpret_cast<const char*>(data), size);
  const auto method = kMethods[data[0] % std::size(kMethods)];
  std::string_view rest(current_input);
  rest.remove_prefix(1);
  const auto newline = rest.find('\n');
  const auto path = rest.substr(0, newline);
  check_route(method, path);
  check_integer({std::string(path)}, 0);
  if (newline != std::string_view::npos) check_content_type(rest.substr(newline + 1));
  return 0;
}
