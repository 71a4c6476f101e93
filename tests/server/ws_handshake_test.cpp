// GET /ws over the real server: the handshake refusals in their order, the 101 answer with
// the protocol's accept value, and the client task's lines on connect and close.

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/ws_route.hpp"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using test_support::Headers;

// Shares one server process among all the suite's tests, with the log level set to debug through
// the environment.
class WsServeur : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created once per suite and deleted in TearDownTestSuite; the index page is written before
    // the server starts.
    dir_ = new test_support::TempDir();
    test_support::write_file(*dir_ / "static/html/index.html", "<h1>Korvane</h1>");
    test_support::KorvaneServer::Options options;
    options.env = {{"TOURNOI__LOGGING__LEVEL", "debug"}};
    server_ = new test_support::KorvaneServer(dir_->path(), options);
    // The ASSERT stops the setup if the process did not stay up, showing its error output.
    ASSERT_TRUE(server_->process().running()) << server_->process().err();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  static std::string console() { return server_->console(); }
  static std::size_t compter(const std::string& texte) { return server_->console_count(texte); }
  // Waits until every client task that started has ended.
  static bool calme() {
    // Used before counting so that a task left from an earlier test cannot end during this one and
    // be taken for its own.
    return test_support::wait_until([] {
      return compter("Nouveau client WebSocket connecté") ==
             compter("korvane::api::websocket: Client WebSocket déconnecté\n");
    });
  }
  static test_support::TempDir* dir_;
  static test_support::KorvaneServer* server_;
};

test_support::TempDir* WsServeur::dir_ = nullptr;
test_support::KorvaneServer* WsServeur::server_ = nullptr;

TEST_F(WsServeur, RefusalsInOrder) {
  // A full valid header set; each case below removes or replaces a single header.
  const Headers complet = {{"Connection", "Upgrade"},
                           {"Upgrade", "websocket"},
                           {"Sec-WebSocket-Version", "13"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  // Returns the full set without the named header.
  auto sans = [&](std::string_view nom) {
    Headers h;
    for (const auto& e : complet) {
      if (e.first != nom) h.push_back(e);
    }
    return h;
  };
  // Replaces one header's value and moves it to the end.
  auto avec = [&](std::string_view nom, std::string valeur) {
    Headers h = sans(nom);
    h.emplace_back(std::string(nom), std::move(valeur));
    return h;
  };
  struct Case {
    const char* nom;
    const char* methode;
    Headers headers;
    unsigned status;
    std::string texte;
  };
  // The order of the checks: Connection before Upgrade, version before key (a case with both wrong
  // reports the version), and the method before either.
  const Case cases[] = {
      {"no upgrade headers", "GET", {}, 400, "Connection header did not include 'upgrade'"},
      {"HEAD", "HEAD", complet, 405, ""},  // HEAD: the text is counted but not sent
      {"connection keep-alive", "GET", avec("Connection", "keep-alive"), 400,
       "Connection header did not include 'upgrade'"},
      {"upgrade list", "GET", avec("Upgrade", "websocket, h2c"), 400,
       "`Upgrade` header did not include 'websocket'"},
      {"version 8 and no key", "GET",
       [&] {
         Headers h = avec("Sec-WebSocket-Version", "8");
         std::erase_if(h, [](const auto& e) { return e.first == "Sec-WebSocket-Key"; });
         return h;
       }(),
       400, "`Sec-WebSocket-Version` header did not include '13'"},
      {"no key", "GET", sans("Sec-WebSocket-Key"), 400, "`Sec-WebSocket-Key` header missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nom);
    auto r = test_support::http_request(server_->port(), c.methode, "/ws", c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.texte);
    // Every refusal, HEAD included, is plain text.
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    if (std::string_view(c.methode) == "HEAD") {
      EXPECT_EQ(r.header("content-length"), "28");  // "Request method must be `GET`"
    }
  }
  // No refused request reached a client task.
  EXPECT_EQ(server_->logged_count("Nouveau client WebSocket connecté"), 0u);
}

TEST_F(WsServeur, AcceptValueAndNoSubprotocol) {
  const std::size_t connectes = compter("Nouveau client WebSocket connecté");
  const std::size_t fins = compter("korvane::api::websocket: Client WebSocket déconnecté\n");
  // Connection lists keep-alive before Upgrade and the Upgrade value is capitalised; both are
  // accepted, and subprotocols are offered.
  const std::string h =
      test_support::answer_head(server_->port(),
                                "GET /ws HTTP/1.1\r\nHost: localhost\r\n"
                                "Connection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\n"
                                "Sec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Protocol: chat, superchat\r\n\r\n");
  EXPECT_EQ(h.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << h;
  EXPECT_NE(h.find("\r\nconnection: upgrade\r\n"), std::string::npos) << h;
  EXPECT_NE(h.find("\r\nupgrade: websocket\r\n"), std::string::npos) << h;
  EXPECT_NE(h.find("\r\nsec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos)
      << h;
  std::string bas = h;
  // A lowercase copy lets the header-name checks match whatever case the server writes.
  for (char& c : bas) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // No subprotocol is chosen, and no server or content-length header is sent.
  EXPECT_EQ(bas.find("sec-websocket-protocol"), std::string::npos) << h;
  EXPECT_EQ(bas.find("\r\nserver:"), std::string::npos) << h;
  EXPECT_EQ(bas.find("content-length"), std::string::npos) << h;
  // The raw connection got its client task, which ended when the socket closed.
  EXPECT_TRUE(test_support::wait_until([&] {
    return compter("Nouveau client WebSocket connecté") > connectes &&
           compter("korvane::api::websocket: Client WebSocket déconnecté\n") > fins;
  }));
}

TEST_F(WsServeur, ClientTaskLinesOnConnectAndClose) {
  // Waits for earlier tasks to end, so the counts taken next stay stable.
  ASSERT_TRUE(calme());
  const std::size_t connectes =
      compter("korvane::api::websocket: Nouveau client WebSocket connecté");
  const std::size_t fins = compter("korvane::api::websocket: Client WebSocket déconnecté\n");
  {
    test_support::ClientWs client(server_->port());
    ASSERT_TRUE(test_support::wait_until([&] {
      return compter("korvane::api::websocket: Nouveau client WebSocket connecté") > connectes;
    }));
    // What the client sends is ignored; it stays connected.
    client.ws.write(asio::buffer(std::string("bonjour")));
    client.fermer(websocket::close_code::normal);
  }
  ASSERT_TRUE(test_support::wait_until([&] {
    return compter("korvane::api::websocket: Client WebSocket déconnecté\n") > fins;
  })) << console();
  const std::string c = console();
  // The Close line must come before the disconnection line.
  const auto close = c.rfind("korvane::api::websocket: Client WebSocket a envoyé Close");
  const auto fin = c.rfind("korvane::api::websocket: Client WebSocket déconnecté\n");
  ASSERT_NE(close, std::string::npos) << c;
  EXPECT_LT(close, fin);
  // The client task runs in no span: its lines carry no request context.
  const auto debut_ligne = c.rfind('\n', fin);
  EXPECT_EQ(c.substr(debut_ligne, fin - debut_ligne).find("request{"), std::string::npos);

  {
    test_support::ClientWs client(server_->port());
    ASSERT_TRUE(test_support::wait_until([&] {
      return compter("korvane::api::websocket: Nouveau client WebSocket connecté") > connectes + 1;
    }));
    // Closes the TCP socket without a WebSocket close.
    client.ws.next_layer().close();  // gone without a Close message
  }
  ASSERT_TRUE(test_support::wait_until([&] {
    return compter("korvane::api::websocket: Client WebSocket déconnecté\n") > fins + 1;
  })) << console();
  // That way the disconnection line says the connection was closed.
  EXPECT_NE(console().find("korvane::api::websocket: Client WebSocket déconnecté (connexion "
                           "fermée)"),
            std::string::npos)
      << console();
}

}  // namespace
