// Bodies that are not UTF-8 throughout, over the real server: a string that is not well-formed
// is refused in members the payload does not use as it is in the ones it does, and nothing is
// stored.

#include <gtest/gtest.h>

#include <string>

#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/temp_dir.hpp"

namespace {

const test_support::Headers kJson = {{"Content-Type", "application/json"}};
constexpr const char* kSyntax = "Failed to parse the request body as JSON: ";

TEST(PayloadUtf8, IllFormedStringsAnywhereInTheBodyAreRefused) {
  test_support::TempDir dir;
  test_support::KorvaneServer server(dir.path());
  ASSERT_TRUE(server.process().running()) << server.process().err();
  const auto post = [&](const std::string& body) {
    return test_support::http_request(server.port(), "POST", "/api/tournois", kJson, body);
  };

  struct Case {
    const char* name;
    std::string body;
    std::string detail;
  };
  const Case cases[] = {
      // The used member, for comparison.
      {"in the name", "{\"nom\":\"\xff\"}", "nom: invalid unicode code point at line 1 column 10"},
      {"in an unused member", "{\"nom\":\"Coupe\",\"x\":\"\xff\"}",
       "x: invalid unicode code point at line 1 column 22"},
      {"before the name", "{\"x\":\"\xff\",\"nom\":\"Coupe\"}",
       "x: invalid unicode code point at line 1 column 8"},
      {"in a member name", "{\"nom\":\"Coupe\",\"\xff\":1}",
       "invalid unicode code point at line 1 column 18"},
      {"in a member name inside an unused value", "{\"nom\":\"Coupe\",\"x\":{\"\xff\":1}}",
       "x: invalid unicode code point at line 1 column 23"},
      {"overlong, nested in an unused array", "{\"nom\":\"Coupe\",\"x\":[1,[\"\xc0\x80\"]]}",
       "x: invalid unicode code point at line 1 column 27"},
      {"a surrogate as bytes, in an unused object",
       "{\"nom\":\"Coupe\",\"x\":{\"k\":\"\xed\xa0\x80\"}}",
       "x: invalid unicode code point at line 1 column 29"},
      {"lone surrogate escape in an unused member", R"({"nom":"Coupe","x":"\udc00"})",
       "x: lone leading surrogate in hex escape at line 1 column 26"},
  };
  for (const Case& c : cases) {
    const auto r = post(c.body);
    EXPECT_EQ(r.status, 400u) << c.name;
    EXPECT_EQ(r.body, kSyntax + c.detail) << c.name;
  }

  // Nothing was created: the list is empty, and a well-formed body is still accepted.
  const auto list = test_support::http_request(server.port(), "GET", "/api/tournois");
  EXPECT_EQ(list.status, 200u);
  EXPECT_EQ(list.body, R"({"total":0,"tournois":[]})");
  const auto created = post(R"({"nom":"Coupe","x":{"clé":["é","\ud83d\ude00"]}})");
  EXPECT_EQ(created.status, 201u) << created.body;
}

}  // namespace
