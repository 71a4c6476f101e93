// The real server over HTTP: static files, CORS, routing answers and health.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::write_file;

// The Vary value expected on every answer, ordinary and preflight alike.
constexpr const char* kVary =
    "origin, access-control-request-method, access-control-request-headers";

// Deterministic filler for the large-file checks. i = 0 gives 'A', i = 1 gives 'H', i = 1000 gives
// (7001 % 26 = 7) 'H'. The i/1000 term shifts the pattern in each 1000-byte block, so a misplaced
// block shows as a mismatch.
std::string big_content(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 1000) % 26);
  return s;
}

// All tests share one server and one directory, created once per suite. Every static file is
// written before the server starts, and the server is deleted before its directory.
class ShellHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir();
    write_file(*dir_ / "static/html/index.html", "<h1>Korvane</h1>");
    write_file(*dir_ / "static/html/classement.html", "<table></table>");
    write_file(*dir_ / "static/html/equipes/index.html", "<ul></ul>");
    write_file(*dir_ / "static/css/app.css", "body { margin: 0 }");
    write_file(*dir_ / "static/js/app.js", "console.log(1)");
    write_file(*dir_ / "static/js/big.bin", big_content(200'000));
    server_ = new test_support::KorvaneServer(dir_->path());
    ASSERT_TRUE(server_->process().running()) << server_->process().err();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  static HttpResponse send(std::string_view method, std::string_view target,
                           const test_support::Headers& headers = {}, std::string_view body = {}) {
    return test_support::http_request(server_->port(), method, target, headers, body);
  }

  static test_support::TempDir* dir_;
  static test_support::KorvaneServer* server_;
};

test_support::TempDir* ShellHttp::dir_ = nullptr;
test_support::KorvaneServer* ShellHttp::server_ = nullptr;

// HEAD must carry GET's headers with no body; 33 is the length of the GET body above.
TEST_F(ShellHttp, Health) {
  auto r = send("GET", "/api/health");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, R"({"status":"ok","version":"0.6.0"})");
  EXPECT_EQ(r.header("content-type"), "application/json");

  auto head = send("HEAD", "/api/health");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("content-type"), "application/json");
  EXPECT_EQ(head.header("content-length"), "33");

  auto post = send("POST", "/api/health");
  EXPECT_EQ(post.status, 405u);
  EXPECT_EQ(post.header("allow"), "GET,HEAD");
  EXPECT_EQ(post.body, "");
}

// Unknown paths outside the asset folders, including a trailing slash, wrong case and unknown /api
// routes, fall back to index.html with 404. Missing or escaping paths under /css and /js get an
// empty 404 with no content type.
TEST_F(ShellHttp, AnswersTable) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* body;
    const char* content_type;  // nullptr: none expected
  };
  const std::vector<Case> cases = {
      {"GET", "/", 200, "<h1>Korvane</h1>", "text/html"},
      {"GET", "/classement.html", 200, "<table></table>", "text/html"},
      {"GET", "/equipes/", 200, "<ul></ul>", "text/html"},
      {"GET", "/tableau", 404, "<h1>Korvane</h1>", "text/html"},
      {"GET", "/api/inconnu", 404, "<h1>Korvane</h1>", "text/html"},
      {"GET", "/api/health/", 404, "<h1>Korvane</h1>", "text/html"},
      {"GET", "/API/health", 404, "<h1>Korvane</h1>", "text/html"},
      {"GET", "/css/app.css", 200, "body { margin: 0 }", "text/css"},
      {"GET", "/js/app.js", 200, "console.log(1)", "text/javascript"},
      {"GET", "/css/missing.css", 404, "", nullptr},
      {"GET", "/css/../main", 404, "", nullptr},
      {"GET", "/js/%2e%2e/css/app.css", 404, "", nullptr},
      {"GET", "/../index.html", 404, "<h1>Korvane</h1>", "text/html"},
      {"POST", "/tableau", 405, "", nullptr},
      {"DELETE", "/css/app.css", 405, "", nullptr},
      {"PUT", "/", 405, "", nullptr},
      {"HEAD", "/classement.html", 200, "", "text/html"},
      {"HEAD", "/tableau", 404, "", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto r = send(c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    if (c.content_type != nullptr) {
      EXPECT_EQ(r.header("content-type").value_or("<none>"), c.content_type);
    } else {
      EXPECT_FALSE(r.has_header("content-type"));
    }
    // Refused methods must list what the path accepts.
    if (c.status == 405) {
      EXPECT_EQ(r.header("allow"), "GET,HEAD");
    }
    if (c.status == 200 || c.status == 404) {
      EXPECT_TRUE(r.has_header("content-length"));
    }
    // CORS is outermost: every answer carries it, errors and fallbacks included.
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    EXPECT_EQ(r.header("vary"), kVary);
    EXPECT_EQ(r.header("access-control-expose-headers"), "*");
    EXPECT_FALSE(r.has_header("access-control-allow-credentials"));
  }
}

// A directory named without its trailing slash is redirected to it, with the query string kept.
TEST_F(ShellHttp, DirectoryRedirectKeepsPrefixAndQuery) {
  auto r = send("GET", "/equipes?tri=nom");
  EXPECT_EQ(r.status, 307u);
  EXPECT_EQ(r.header("location"), "/equipes/?tri=nom");
  EXPECT_EQ(r.body, "");
  auto css = send("GET", "/css");
  EXPECT_EQ(css.status, 307u);
  EXPECT_EQ(css.header("location"), "/css/");
}

// Preflight is answered before routing, even for /ws and paths that do not exist. Unlike ordinary
// answers, it carries no expose-headers.
TEST_F(ShellHttp, OptionsIsAnsweredByCorsOnAnyPath) {
  for (const char* target : {"/api/health", "/api/tournois", "/nothing", "/css/app.css", "/ws"}) {
    SCOPED_TRACE(target);
    auto r = send("OPTIONS", target,
                  {{"Origin", "http://example.org"}, {"Access-Control-Request-Method", "PUT"}});
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    EXPECT_EQ(r.header("access-control-allow-methods"), "*");
    EXPECT_EQ(r.header("access-control-allow-headers"), "*");
    EXPECT_EQ(r.header("vary"), kVary);
    EXPECT_FALSE(r.has_header("access-control-expose-headers"));
    EXPECT_FALSE(r.has_header("access-control-max-age"));
    EXPECT_FALSE(r.has_header("access-control-allow-credentials"));
  }
}

// The file body is "body { margin: 0 }", 18 bytes, so bytes 0-3 are "body". A range starting at
// 100 lies past the end. A date older than the file fails If-Unmodified-Since, and several ranges
// in one request are refused.
TEST_F(ShellHttp, ConditionalAndRangeRequests) {
  auto full = send("GET", "/css/app.css");
  ASSERT_EQ(full.status, 200u);
  auto lm = full.header("last-modified");
  ASSERT_TRUE(lm);

  auto not_modified = send("GET", "/css/app.css", {{"If-Modified-Since", *lm}});
  EXPECT_EQ(not_modified.status, 304u);
  EXPECT_EQ(not_modified.body, "");
  auto precondition =
      send("GET", "/css/app.css", {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}});
  EXPECT_EQ(precondition.status, 412u);

  auto part = send("GET", "/css/app.css", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(part.status, 206u);
  EXPECT_EQ(part.body, "body");
  EXPECT_EQ(part.header("content-range"), "bytes 0-3/18");

  auto beyond = send("GET", "/css/app.css", {{"Range", "bytes=100-"}});
  EXPECT_EQ(beyond.status, 416u);
  EXPECT_EQ(beyond.header("content-range"), "bytes */18");
  EXPECT_EQ(beyond.body, "");

  auto several = send("GET", "/css/app.css", {{"Range", "bytes=0-1,3-4"}});
  EXPECT_EQ(several.status, 416u);
  EXPECT_EQ(several.header("content-range"), "bytes */18");
  EXPECT_EQ(several.body, "Cannot serve multipart range requests");
}

// One keep-alive connection is reused after a large body and after a 404. The bodies are compared
// with == so that a failure does not print 200 000 bytes. The suffix range -70000 asks for the
// last 70 000 bytes, from offset 130 000.
TEST_F(ShellHttp, KeepAliveServesSeveralRequestsAndLargeFiles) {
  HttpClient client(server_->port());
  const auto expected = big_content(200'000);
  for (int i = 0; i < 3; ++i) {
    auto health = client.get("/api/health");
    EXPECT_EQ(health.status, 200u);
    auto big = client.get("/js/big.bin");
    EXPECT_EQ(big.status, 200u);
    EXPECT_EQ(big.body.size(), expected.size());
    EXPECT_TRUE(big.body == expected);
    auto missing = client.get("/nothing");
    EXPECT_EQ(missing.status, 404u);
  }
  auto tail = client.get("/js/big.bin", {{"Range", "bytes=-70000"}});
  EXPECT_EQ(tail.status, 206u);
  EXPECT_TRUE(tail.body == expected.substr(expected.size() - 70'000));
}

// The server must echo close and then close its side within the wait limit.
TEST_F(ShellHttp, ConnectionCloseIsHonoured) {
  HttpClient client(server_->port());
  auto r = client.get("/api/health", {{"Connection", "close"}});
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("connection"), "close");
  EXPECT_TRUE(client.closed_by_peer(test_support::kWaitLimit));
}

// A request line that cannot be parsed gets 400, and then the connection is closed.
TEST_F(ShellHttp, MalformedRequestGetsBadRequest) {
  HttpClient client(server_->port());
  client.send_raw("NOT A REQUEST\r\n\r\n");
  auto r = client.read_response();
  EXPECT_EQ(r.status, 400u);
  EXPECT_TRUE(client.closed_by_peer(test_support::kWaitLimit));
}

// Unique paths keep other tests' lines out of the search. The OPTIONS request must leave no line
// at all, while the 404 GET must be logged at WARN with its status and latency.
TEST_F(ShellHttp, ResponseLinesAreLoggedForTracedRequestsOnly) {
  send("GET", "/tableau-trace");
  send("OPTIONS", "/options-trace");
  ASSERT_TRUE(server_->wait_for_console("uri=/tableau-trace")) << server_->console();
  // What was logged before the marker came is all in the console.
  auto lines = test_support::plain_lines(server_->console_synced());
  bool found = false;
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("options-trace"), std::string::npos) << l;
    if (l.find("request{method=GET uri=/tableau-trace version=HTTP/1.1}: korvane: ← HTTP 404 (") !=
        std::string::npos) {
      found = true;
      EXPECT_NE(l.find(" WARN "), std::string::npos) << l;
      EXPECT_NE(l.find("— erreur client status=404 latency_ms="), std::string::npos) << l;
    }
  }
  EXPECT_TRUE(found);
}

// With no static folder there is no fallback page: every non-API GET, and unknown API routes too,
// gets an empty 404, while the health route still answers.
TEST(ShellHttpNoStatic, EveryNonApiGetIsAnEmpty404) {
  test_support::TempDir dir;
  test_support::KorvaneServer server(dir.path());
  for (const char* target : {"/", "/index.html", "/css/app.css", "/js/app.js", "/api/inconnu"}) {
    SCOPED_TRACE(target);
    auto r = test_support::http_request(server.port(), "GET", target);
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(test_support::http_request(server.port(), "GET", "/api/health").status, 200u);
}

}  // namespace
