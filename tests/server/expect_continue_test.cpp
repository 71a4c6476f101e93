// "Expect: 100-continue" over the real server: an HTTP/1.1 client gets the interim answer before
// sending its body; an HTTP/1.0 client, which cannot take one, gets only the final answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::HttpClient;
using test_support::KorvaneServer;
using test_support::TempDir;

TEST(ExpectContinue, OnlyHttp11ClientsGetTheInterimAnswer) {
  struct Case {
    std::string version;
    std::vector<unsigned> answers;  // in the order they arrive
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1", {100, 405}},
      {"HTTP/1.0", {405}},
  };
  TempDir dir;
  KorvaneServer server(dir.path());
  ASSERT_TRUE(server.process().running()) << server.process().err();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    HttpClient client(server.port());
    client.send_raw("POST /api/health " + c.version +
                    "\r\nhost: x\r\ncontent-length: 5\r\nexpect: 100-continue\r\n"
                    "connection: close\r\n\r\n");
    client.send_raw("hello");
    // The first bytes that come back are the first answer listed.
    std::vector<unsigned> answers;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      answers.push_back(client.read_response().status);
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_TRUE(client.closed_by_peer(std::chrono::seconds(30)));
  }
}

}  // namespace
