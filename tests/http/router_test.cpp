/*
 * Checks the path router. table() registers routes whose handlers answer with their own name,
 * match() turns a method and path into a Match of kind Handler, MethodNotAllowed, NotFound or
 * Upgrade, and run() calls the matched handler to see which route won. The cases show that
 * segments compare exactly, that a literal segment beats a :id parameter whatever the declaration
 * order, and that HEAD is served by a GET route with head_as_get set. They also show that a 405's
 * allow list follows declaration order, with HEAD right after GET. Case-insensitive request header
 * lookup is checked at the end.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = http::Router::Match::Kind;

// A part of the real route table, in its declaration order; each handler answers its name.
http::Router table() {
  http::Router r;
  // Each handler captures its name by value and answers 200 with it as the body, so the body
  // identifies the route that matched.
  auto named = [](std::string name) {
    return [name](http::Request&) { return http::Response::text(200, name); };
  };
  r.add("GET", "/api/health", named("health"));
  r.add("POST", "/api/tournois", named("creer_tournoi"));
  r.add("GET", "/api/tournois", named("lister_tournois"));
  // Declared before /api/tournois/:id; the literal "actif" wins over the parameter, while "42" or
  // "abc" fall to get_tournoi.
  r.add("GET", "/api/tournois/actif", named("tournoi_actif"));
  r.add("GET", "/api/tournois/:id", named("get_tournoi"));
  r.add("PUT", "/api/tournois/:id/demarrer", named("demarrer_tournoi"));
  r.add("POST", "/api/tournois/:id/equipes", named("inscrire_equipe"));
  r.add("GET", "/api/tournois/:id/equipes", named("lister_equipes"));
  r.add("GET", "/api/equipes/:id", named("get_equipe"));
  r.add("PUT", "/api/equipes/:id", named("modifier_equipe"));
  r.add("DELETE", "/api/equipes/:id", named("supprimer_equipe"));
  r.add("POST", "/api/logs", named("recevoir_log_frontend"));
  r.add("GET", "/api/tournois/:id/phase-finale", named("get_phase_finale"));
  r.add("POST", "/api/tournois/:id/phase-finale", named("creer_phase_handler"));
  return r;
}

// Builds an empty request and calls the handler, returning its body; only used on matches expected
// to be of kind Handler.
std::string run(const http::Router::Match& m) {
  http::Request req;
  return (*m.handler)(req).body;
}

// Case.expected holds the handler name for Handler, the allow string for MethodNotAllowed, and is
// unused for NotFound.
struct Case {
  const char* method;
  const char* path;
  Kind kind;
  const char* expected;  // handler name, or the allow header for 405
  std::vector<std::string> params = {};
  bool head_as_get = false;
};

TEST(Router, MatchesExactlyAndPrefersLiterals) {
  const std::vector<Case> cases = {
      {"GET", "/api/health", Kind::Handler, "health"},
      {"HEAD", "/api/health", Kind::Handler, "health", {}, true},
      {"POST", "/api/health", Kind::MethodNotAllowed, "GET,HEAD"},
      {"GET", "/api/tournois", Kind::Handler, "lister_tournois"},
      {"POST", "/api/tournois", Kind::Handler, "creer_tournoi"},
      {"DELETE", "/api/tournois", Kind::MethodNotAllowed, "POST,GET,HEAD"},
      {"GET", "/api/tournois/actif", Kind::Handler, "tournoi_actif"},
      {"PUT", "/api/tournois/actif", Kind::MethodNotAllowed, "GET,HEAD"},
      {"GET", "/api/tournois/42", Kind::Handler, "get_tournoi", {"42"}},
      {"GET", "/api/tournois/abc", Kind::Handler, "get_tournoi", {"abc"}},
      {"GET", "/api/tournois/-3", Kind::Handler, "get_tournoi", {"-3"}},
      {"DELETE", "/api/tournois/5", Kind::MethodNotAllowed, "GET,HEAD"},
      {"PUT", "/api/tournois/7/demarrer", Kind::Handler, "demarrer_tournoi", {"7"}},
      {"GET", "/api/tournois/7/demarrer", Kind::MethodNotAllowed, "PUT"},
      {"GET", "/api/tournois/7/equipes", Kind::Handler, "lister_equipes", {"7"}},
      {"POST", "/api/tournois/7/equipes", Kind::Handler, "inscrire_equipe", {"7"}},
      {"PATCH", "/api/equipes/9", Kind::MethodNotAllowed, "GET,HEAD,PUT,DELETE"},
      {"GET", "/api/logs", Kind::MethodNotAllowed, "POST"},
      {"HEAD", "/api/logs", Kind::MethodNotAllowed, "POST"},
      {"GET", "/api/tournois/3/phase-finale", Kind::Handler, "get_phase_finale", {"3"}},
      // Segments compare exactly: case, trailing slash, empty or extra segments differ.
      {"GET", "/api/tournois/", Kind::NotFound, ""},
      {"GET", "/api/Tournois", Kind::NotFound, ""},
      {"GET", "/API/health", Kind::NotFound, ""},
      {"GET", "/api/health/", Kind::NotFound, ""},
      {"GET", "/api//health", Kind::NotFound, ""},
      {"GET", "/api/tournois//equipes", Kind::NotFound, ""},
      {"GET", "/api/tournois/1/2", Kind::NotFound, ""},
      {"GET", "/api/inconnu", Kind::NotFound, ""},
      {"GET", "/", Kind::NotFound, ""},
      {"GET", "/api", Kind::NotFound, ""},
  };
  const auto router = table();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto m = router.match(c.method, c.path);
    // ASSERT rather than EXPECT: a wrong kind ends the test here, before run() would call through
    // the handler of a match that is not a Handler.
    ASSERT_EQ(m.kind, c.kind);
    if (c.kind == Kind::Handler) {
      EXPECT_EQ(run(m), c.expected);
      // Params are the :id segments as raw text, in path order; "-3" and "abc" are passed on
      // unchecked.
      EXPECT_EQ(m.params, c.params);
      EXPECT_EQ(m.head_as_get, c.head_as_get);
    } else if (c.kind == Kind::MethodNotAllowed) {
      EXPECT_EQ(m.allow, c.expected);
    }
  }
}

// The parameter routes are added first, yet the literal wins at each level. For /a/b/x the literal
// branch has no x, so matching falls back to the /a/:id/x route.
TEST(Router, LiteralWinsWhateverTheDeclarationOrder) {
  http::Router r;
  r.add("GET", "/a/:id", [](http::Request&) { return http::Response::text(200, "param"); });
  r.add("GET", "/a/b", [](http::Request&) { return http::Response::text(200, "literal"); });
  r.add("GET", "/a/:id/x", [](http::Request&) { return http::Response::text(200, "param-x"); });
  r.add("GET", "/a/b/y", [](http::Request&) { return http::Response::text(200, "literal-y"); });
  EXPECT_EQ(run(r.match("GET", "/a/b")), "literal");
  EXPECT_EQ(run(r.match("GET", "/a/c")), "param");
  EXPECT_EQ(run(r.match("GET", "/a/b/y")), "literal-y");
  // The literal branch has no /x: the parameter route still serves it.
  EXPECT_EQ(run(r.match("GET", "/a/b/x")), "param-x");
}

// An explicit HEAD route is used directly, with its own 204 and head_as_get false, and the allow
// list names HEAD only once.
TEST(Router, ExplicitHeadIsNotDuplicatedInAllow) {
  http::Router r;
  r.add("GET", "/x", [](http::Request&) { return http::Response::empty(200); });
  r.add("HEAD", "/x", [](http::Request&) { return http::Response::empty(204); });
  auto m = r.match("POST", "/x");
  EXPECT_EQ(m.allow, "GET,HEAD");
  http::Request req;
  EXPECT_EQ((*r.match("HEAD", "/x").handler)(req).status, 204u);
  EXPECT_FALSE(r.match("HEAD", "/x").head_as_get);
}

TEST(Router, UpgradeRoutesAnswerGetAndHead) {
  http::Router r;
  // nullptr serves as the upgrade handler because match() only reports the kind and is never asked
  // to call it.
  r.add_upgrade("/ws", nullptr);
  EXPECT_EQ(r.match("GET", "/ws").kind, Kind::Upgrade);
  auto head = r.match("HEAD", "/ws");
  EXPECT_EQ(head.kind, Kind::Upgrade);
  EXPECT_TRUE(head.head_as_get);
  // Only GET and HEAD reach an upgrade route, so POST gets a 405 whose allow list is "GET,HEAD".
  auto post = r.match("POST", "/ws");
  EXPECT_EQ(post.kind, Kind::MethodNotAllowed);
  EXPECT_EQ(post.allow, "GET,HEAD");
}

TEST(Request, HeaderLookupIgnoresCase) {
  http::Request req;
  // Two fields share a name up to case, so the lookup below shows which one wins: "X-a" returns
  // the first, "1", not "2", and an absent name gives an empty optional.
  req.headers = {{"Content-Type", "application/json"}, {"X-A", "1"}, {"x-a", "2"}};
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("X-a"), "1");
  EXPECT_FALSE(req.header("accept").has_value());
}

}  // namespace
