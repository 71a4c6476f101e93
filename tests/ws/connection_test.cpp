// Drives the WebSocket route over loopback with a small acceptor of its own, the way the
// server hands connections over: check, then takeover with the stream.
#include "ws/connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "http/upgrade.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"
#include "support/ws_route.hpp"
#include "ws/handshake.hpp"
#include "ws/hub.hpp"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

// What observers saw, across all connections.
struct JournalRelais {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> lignes;

  void ajouter(std::string ligne) {
    {
      std::lock_guard lock(mutex);
      lignes.push_back(std::move(ligne));
    }
    cv.notify_all();
  }
  // Waits (bounded, only so that a broken build cannot hang the suite) for `n` lines.
  std::vector<std::string> attendre(std::size_t n) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, test_support::kWaitLimit, [&] { return lignes.size() >= n; });
    return lignes;
  }
};

class ObservateurTest : public ws::Observer {
 public:
  explicit ObservateurTest(JournalRelais& j) : journal_(j) {}
  void lagged(std::uint64_t perdus) override {
    journal_.ajouter("retard " + std::to_string(perdus));
  }
  void ended(ws::RelayEnd raison) override {
    const char* noms[] = {"envoi", "close", "reception", "flux"};
    journal_.ajouter(std::string("fin ") + noms[static_cast<int>(raison)]);
  }

 private:
  JournalRelais& journal_;
};

// The route with a hub of its own, whose clients' observers write to one journal.
struct Relais {
  std::shared_ptr<ws::Hub> hub = std::make_shared<ws::Hub>();
  JournalRelais journal;
  test_support::RouteWs route{ws::route_upgrade([this](ws::Connection c) {
    auto abonnement = hub->subscribe();
    journal.ajouter("connecte");
    std::move(c).relay(std::move(abonnement), std::make_unique<ObservateurTest>(journal));
  })};

  unsigned short port() const { return route.port(); }
};

// Publishes `texte` until the hub counts `n` subscribers (the client's task subscribes once
// the 101 has gone out, a moment after the client's handshake returns).
void attendre_abonnes(ws::Hub& hub, std::size_t n) {
  test_support::wait_until([&] { return hub.subscriber_count() == n; });
  ASSERT_EQ(hub.subscriber_count(), n);
}

TEST(WsConnection, AnswersOneHundredOneWithExactlyTheSwitchHeaders) {
  Relais serveur;
  const std::string tete =
      test_support::answer_head(serveur.port(),
                                "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Upgrade\r\n"
                                "Upgrade: WebSocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Protocol: chat, superchat\r\n\r\n");
  EXPECT_EQ(tete,
            "HTTP/1.1 101 Switching Protocols\r\nconnection: upgrade\r\nupgrade: websocket\r\n"
            "sec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(WsConnection, KeyOfAnyLengthIsAcceptedAndHashedAsReceived) {
  Relais serveur;
  const std::string tete =
      test_support::answer_head(serveur.port(),
                                "GET /ws HTTP/1.1\r\nConnection: upgrade\r\nUpgrade: websocket\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: court\r\n\r\n");
  EXPECT_NE(tete.find("HTTP/1.1 101 Switching Protocols\r\n"), std::string::npos);
  // base64(SHA-1("court" + the protocol's GUID)), worked out apart from the server.
  EXPECT_NE(tete.find("sec-websocket-accept: AmQEswDMoZGfMusaBA8tdUukFCo=\r\n"), std::string::npos)
      << tete;
  serveur.journal.attendre(1);
}

TEST(WsConnection, RefusalIsPlainText) {
  Relais serveur;
  const std::string tete =
      test_support::answer_head(serveur.port(), "GET /ws HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(tete.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << tete;
  EXPECT_NE(tete.find("content-type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(serveur.hub->subscriber_count(), 0u);
}

TEST(WsConnection, RefusalIsNotedAtTraceWithItsStatusTextAndCheck) {
  logging_test::Installed logs("trace");

  auto route = ws::route_upgrade([](ws::Connection) {});
  http::Request requete;
  requete.method = "GET";
  requete.target = requete.path = "/ws";
  requete.version = "HTTP/1.1";
  requete.headers = {
      {"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "8"}};
  EXPECT_EQ(route->check(requete).status, 400u);
  auto lignes = logs.lines();
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_TRUE(lignes[0].ends_with(
      " TRACE http::rejection: rejecting request status=400 body=\"`Sec-WebSocket-Version` "
      "header did not include '13'\" rejection_type=\"invalid websocket version header\"\n"))
      << lignes[0];

  // An accepted handshake leaves no note.
  requete.headers = {{"Connection", "Upgrade"},
                     {"Upgrade", "websocket"},
                     {"Sec-WebSocket-Version", "13"},
                     {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  EXPECT_EQ(route->check(requete).status, 101u);
  EXPECT_EQ(logs.lines().size(), 1u);
}

TEST(WsConnection, TwoClientsReceiveTheSameTextsInOrderAndALateOneNothingEarlier) {
  Relais serveur;
  test_support::ClientWs a(serveur.port());
  test_support::ClientWs b(serveur.port());
  attendre_abonnes(*serveur.hub, 2);
  for (int i = 0; i < 50; ++i) serveur.hub->publish("{\"n\":" + std::to_string(i) + "}");
  test_support::ClientWs tard(serveur.port());
  attendre_abonnes(*serveur.hub, 3);
  serveur.hub->publish("dernier");
  for (int i = 0; i < 50; ++i) {
    const std::string attendu = "{\"n\":" + std::to_string(i) + "}";
    EXPECT_EQ(a.lire(), attendu);
    EXPECT_EQ(b.lire(), attendu);
  }
  EXPECT_EQ(a.lire(), "dernier");
  EXPECT_EQ(b.lire(), "dernier");
  EXPECT_EQ(tard.lire(), "dernier");
}

TEST(WsConnection, ClientMessagesAreIgnoredAndCloseEndsTheRelay) {
  Relais serveur;
  test_support::ClientWs c(serveur.port());
  attendre_abonnes(*serveur.hub, 1);
  c.ws.text(true);
  c.ws.write(asio::buffer(std::string("bonjour")));
  c.ws.binary(true);
  c.ws.write(asio::buffer(std::string("\x01\x02", 2)));
  c.ws.ping({});
  serveur.hub->publish("toujours la");
  EXPECT_EQ(c.lire(), "toujours la");
  c.fermer(websocket::close_code::normal);
  auto lignes = serveur.journal.attendre(2);
  EXPECT_EQ(lignes, (std::vector<std::string>{"connecte", "fin close"}));
  attendre_abonnes(*serveur.hub, 0);
}

TEST(WsConnection, DroppedTcpConnectionEndsTheRelay) {
  Relais serveur;
  {
    test_support::ClientWs c(serveur.port());
    attendre_abonnes(*serveur.hub, 1);
    c.ws.next_layer().close();
  }
  auto lignes = serveur.journal.attendre(2);
  ASSERT_EQ(lignes.size(), 2u);
  EXPECT_TRUE(lignes[1] == "fin flux" || lignes[1] == "fin reception") << lignes[1];
  attendre_abonnes(*serveur.hub, 0);
}

TEST(WsConnection, StalledClientLosesTheOverwrittenTextsOnceThenResumesFromTheOldestHeld) {
  Relais serveur;
  test_support::ClientWs lent(serveur.port());
  test_support::ClientWs rapide(serveur.port());
  attendre_abonnes(*serveur.hub, 2);
  // Large texts fill the socket buffers quickly, so the relay of the client that does not
  // read gets stuck in a send while the ring goes round.
  const std::string gros(256 * 1024, 'x');
  constexpr int kTotal = 400;
  // Paced on the client that reads, which must get everything.
  for (int i = 0; i < kTotal; ++i) {
    serveur.hub->publish(std::to_string(i) + ":" + gros);
    auto t = rapide.lire();
    ASSERT_EQ(t.substr(0, t.find(':')), std::to_string(i));
  }

  std::vector<int> recus;
  for (;;) {
    auto t = lent.lire();
    recus.push_back(std::stoi(t.substr(0, t.find(':'))));
    if (recus.back() == kTotal - 1) break;
  }
  auto lignes = serveur.journal.attendre(3);
  ASSERT_GE(lignes.size(), 3u);
  std::vector<std::string> retards;
  for (const auto& l : lignes) {
    if (l.rfind("retard ", 0) == 0) retards.push_back(l);
  }
  ASSERT_EQ(retards.size(), 1u);
  const int perdus = std::stoi(retards[0].substr(7));
  // What it got: a first stretch read before the stall, then the 128 texts still held.
  ASSERT_GE(recus.size(), 128u);
  EXPECT_EQ(static_cast<int>(recus.size()) + perdus, kTotal);
  for (std::size_t i = recus.size() - 128; i < recus.size(); ++i) {
    EXPECT_EQ(recus[i], kTotal - 128 + static_cast<int>(i - (recus.size() - 128)));
  }
}

}  // namespace
