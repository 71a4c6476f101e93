// The server in-process: handlers run to completion whatever the client does, the body
// limit, and the graceful stop waiting for a request in progress.

#include "http/server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "http/runtime.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::kWaitLimit;

// Where a handler waits for the test, and what it tells the test.
struct Gate {
  test_support::Gate entered;
  test_support::Gate released;
  test_support::Gate finished;
};

// The bytes the server sends until it closes, or until `size` of them came.
std::string read_answer(test_support::HttpClient& client, std::size_t size = std::string::npos) {
  std::string got;
  while (got.size() < size) {
    const std::string piece = client.read_some(65536);
    if (piece.empty()) break;
    got += piece;
  }
  return got;
}

class InProcessServer : public ::testing::Test {
 protected:
  void start(http::Router router) {
    server_ = std::make_unique<http::Server>(runtime_, std::move(router), dir_ / "static",
                                             "127.0.0.1", 0);
    serving_ = serve_thread_.start([this] { return server_->serve(); });
  }
  // Also after a failed check: a handler held at the gate is let go before the server stops.
  void TearDown() override {
    gate_.released.open();
    if (server_) {
      server_->stop();
      serve_thread_.join();
      EXPECT_FALSE(serving_.get().has_value());
    }
  }

  test_support::TempDir dir_;
  Gate gate_;  // outlives the runtime, whose threads run the handlers that wait at it
  http::Runtime runtime_{2};
  std::unique_ptr<http::Server> server_;
  test_support::Threads serve_thread_{"the thread running serve()"};
  std::future<std::optional<std::string>> serving_;
};

TEST_F(InProcessServer, HandlersGetParamsBodyAndQuery) {
  std::atomic<bool> ran{false};
  http::Router router;
  router.add("POST", "/echo/:a/x/:b", [&](http::Request& req) {
    ran = true;
    return http::Response::text(201, req.path_params.at(0) + "|" + req.path_params.at(1) + "|" +
                                         req.body + "|" + req.query);
  });
  start(std::move(router));
  auto r = test_support::http_request(server_->local_port(), "POST", "/echo/1/x/%C3%A9?q=2",
                                      {{"content-type", "text/plain"}}, "payload");
  EXPECT_EQ(r.status, 201u);
  EXPECT_EQ(r.body, "1|%C3%A9|payload|q=2");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(ran);
}

TEST_F(InProcessServer, OversizedBodyIsFlaggedAndTheConnectionClosed) {
  http::Router router;
  router.add("POST", "/size", [](http::Request& req) {
    return http::Response::text(200,
                                req.body_too_large ? "too large" : std::to_string(req.body.size()));
  });
  start(std::move(router));
  {
    test_support::HttpClient client(server_->local_port());
    auto exact = client.request("POST", "/size", {}, std::string(http::kBodyLimit, 'a'));
    EXPECT_EQ(exact.body, std::to_string(http::kBodyLimit));
    auto over = client.request("POST", "/size", {}, std::string(http::kBodyLimit + 1, 'a'));
    EXPECT_EQ(over.body, "too large");
    EXPECT_EQ(over.header("connection"), "close");
    EXPECT_TRUE(client.closed_by_peer(kWaitLimit));
  }
  {
    // Chunked: the limit applies to the decoded body.
    test_support::HttpClient client(server_->local_port());
    std::string chunk(1 << 20, 'b');
    std::string raw = "POST /size HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n";
    for (int i = 0; i < 3; ++i) raw += "100000\r\n" + chunk + "\r\n";
    raw += "0\r\n\r\n";
    client.send_raw(raw);
    EXPECT_EQ(client.read_response().body, "too large");
  }
}

TEST_F(InProcessServer, AHandlerFinishesEvenWhenTheClientHangsUp) {
  http::Router router;
  router.add("PUT", "/change", [this](http::Request&) {
    gate_.entered.open();
    gate_.released.wait();
    gate_.finished.open();
    return http::Response::empty(204);
  });
  start(std::move(router));
  {
    test_support::HttpClient client(server_->local_port());
    client.send_raw("PUT /change HTTP/1.1\r\nhost: x\r\ncontent-length: 0\r\n\r\n");
    ASSERT_TRUE(gate_.entered.wait()) << "the request never reached its handler";
  }  // the client leaves while the handler runs
  gate_.released.open();
  EXPECT_TRUE(gate_.finished.wait()) << "the handler never finished";
  // And the server goes on serving.
  auto r = test_support::http_request(server_->local_port(), "GET", "/missing");
  EXPECT_EQ(r.status, 404u);
}

TEST_F(InProcessServer, StopWaitsForTheRequestInProgress) {
  http::Router router;
  router.add("GET", "/slow", [this](http::Request&) {
    gate_.entered.open();
    gate_.released.wait();
    return http::Response::text(200, "done");
  });
  start(std::move(router));
  test_support::HttpClient idle(server_->local_port());
  EXPECT_EQ(idle.get("/nothing").status, 404u);

  auto answer = std::async(std::launch::async, [port = server_->local_port()] {
    return test_support::http_request(port, "GET", "/slow");
  });
  ASSERT_TRUE(gate_.entered.wait()) << "the request never reached its handler";
  server_->stop();
  // The stop has done all it does at once (the idle connection closed): the request held in
  // its handler is all that keeps serve() from returning.
  EXPECT_TRUE(idle.closed_by_peer(kWaitLimit)) << "the stop never closed the idle connection";
  EXPECT_EQ(serving_.wait_for(0s), std::future_status::timeout)
      << "serve() returned while a request was in progress";
  gate_.released.open();
  auto r = answer.get();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "done");
  // Framed after the stop began: the request was in flight across it.
  EXPECT_EQ(r.header("connection"), "close");
  serve_thread_.join();
  EXPECT_FALSE(serving_.get().has_value());
  server_.reset();
}

TEST_F(InProcessServer, ThrowingHandlerGivesA500) {
  http::Router router;
  router.add("GET", "/boom",
             [](http::Request&) -> http::Response { throw std::runtime_error("boom"); });
  start(std::move(router));
  auto r = test_support::http_request(server_->local_port(), "GET", "/boom");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
}

// The CORS fields of every answer, as they are written.
constexpr std::string_view kCors =
    "access-control-allow-origin: *\r\n"
    "vary: origin, access-control-request-method, access-control-request-headers\r\n"
    "access-control-expose-headers: *\r\n";

// The bytes of an answer's head, whatever its fields: repeated names grouped after the first
// of their name, blanks around values trimmed, line breaks removed, the handler's own framing
// fields replaced, the reason phrase of the status.
TEST_F(InProcessServer, HeadsAreWrittenByteForByte) {
  struct Case {
    std::string path;
    unsigned status;
    test_support::Headers headers;
    std::string body;
    std::string head;  // between the status line and the CORS fields
    std::string tail;  // after the CORS fields, up to the body
  };
  const std::vector<Case> cases = {
      {"/plain",
       201,
       {{"content-type", "text/plain"}},
       "x",
       "content-type: text/plain\r\n",
       "content-length: 1\r\nconnection: close\r\n\r\nx"},
      {"/repeated",
       200,
       {{"x-a", "1"}, {"x-b", "2"}, {"X-A", "3"}},
       "",
       "x-a: 1\r\nX-A: 3\r\nx-b: 2\r\n",
       "content-length: 0\r\nconnection: close\r\n\r\n"},
      {"/untidy",
       200,
       {{"x-pad", " \tv \t"}, {"x-b\r\nr", "a\nb"}},
       "",
       "x-pad: v\r\nx-br: ab\r\n",
       "content-length: 0\r\nconnection: close\r\n\r\n"},
      {"/framing",
       200,
       {{"Content-Length", "99"}, {"Connection", "keep-alive"}, {"transfer-encoding", "chunked"}},
       "ab",
       "",
       "content-length: 2\r\nconnection: close\r\n\r\nab"},
      {"/unknown", 299, {}, "", "", "content-length: 0\r\nconnection: close\r\n\r\n"},
      {"/empty", 204, {{"x-a", "1"}}, "", "x-a: 1\r\n", "connection: close\r\n\r\n"},
  };
  http::Router router;
  for (const auto& c : cases) {
    router.add("GET", c.path, [&c](http::Request&) {
      http::Response r;
      r.status = c.status;
      r.headers = c.headers;
      r.body = c.body;
      return r;
    });
  }
  start(std::move(router));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test_support::HttpClient client(server_->local_port());
    client.send_raw("GET " + c.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string got = read_answer(client);
    const std::string reason = c.status == 299   ? "<unknown-status>"
                               : c.status == 204 ? "No Content"
                               : c.status == 201 ? "Created"
                                                 : "OK";
    EXPECT_EQ(got, "HTTP/1.1 " + std::to_string(c.status) + " " + reason + "\r\n" + c.head +
                       std::string(kCors) + c.tail);
  }
}

// The connection field as the request asks, the same whether the head is put together by hand
// (/single) or by Beast's serializer (/grouped, whose repeated name Beast groups).
TEST_F(InProcessServer, BothWaysOfWritingAHeadAgreeOnTheConnectionField) {
  struct Case {
    std::string request;  // after the target
    std::string connection;
  };
  const std::vector<Case> cases = {
      {" HTTP/1.1\r\nHost: x\r\n\r\n", ""},
      {" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "connection: close\r\n"},
      {" HTTP/1.0\r\n\r\n", "connection: close\r\n"},
      {" HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "connection: keep-alive\r\n"},
  };
  http::Router router;
  router.add("GET", "/single", [](http::Request&) { return http::Response::text(200, "x"); });
  router.add("GET", "/grouped", [](http::Request&) {
    http::Response r = http::Response::text(200, "x");
    r.headers.emplace_back("x-a", "1");
    r.headers.emplace_back("x-b", "2");
    r.headers.emplace_back("X-A", "3");
    return r;
  });
  start(std::move(router));
  const std::string single = "content-type: text/plain; charset=utf-8\r\n";
  const std::string grouped = single + "x-a: 1\r\nX-A: 3\r\nx-b: 2\r\n";
  for (const auto& c : cases) {
    for (const auto& [path, fields] : {std::pair{"/single", single}, {"/grouped", grouped}}) {
      SCOPED_TRACE(std::string(path) + c.request);
      const std::string expected = "HTTP/1.1 200 OK\r\n" + fields + std::string(kCors) +
                                   "content-length: 1\r\n" + c.connection + "\r\nx";
      test_support::HttpClient client(server_->local_port());
      client.send_raw("GET " + std::string(path) + c.request);
      const std::string got = read_answer(client, expected.size());
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(ServerBind, FailuresCarryTheSystemText) {
  http::Runtime runtime(1);
  http::Server first(runtime, http::Router{}, "static", "127.0.0.1", 0);
  try {
    http::Server second(runtime, http::Router{}, "static", "127.0.0.1", first.local_port());
    FAIL() << "bound twice";
  } catch (const http::BindError& e) {
    EXPECT_STREQ(e.what(), "Address already in use (os error 98)");
  }
  EXPECT_THROW(http::Server(runtime, http::Router{}, "static", "", 0), http::BindError);
}

// Whether a plain socket can be bound to the IPv6 loopback here.
bool ipv6_loopback_available() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST(ServerBind, BracketedIpv6LiteralsAreTakenAsTheyAre) {
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  http::Runtime runtime(1);
  try {
    http::Server v6(runtime, http::Router{}, "static", "[::1]", 0);
    EXPECT_NE(v6.local_port(), 0);
  } catch (const http::BindError& e) {
    FAIL() << "[::1] refused: " << e.what();
  }
}

}  // namespace
