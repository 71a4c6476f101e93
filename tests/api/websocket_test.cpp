// The client task of /ws with the system's own lines, and the event texts, driven through the
// upgrade route with a small acceptor of its own (the way the server hands connections over).
#include "api/websocket.hpp"

#include <gtest/gtest.h>

#include <boost/beast/websocket.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "api/evenement.hpp"
#include "logging/pipeline.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"
#include "support/ws_route.hpp"
#include "ws/hub.hpp"

namespace {

namespace websocket = boost::beast::websocket;

// Each test gets a fresh hub and a log capture at debug level. The capture collects the lines the
// server's client tasks write while the fixture lives.
class WebSocketClients : public ::testing::Test {
 protected:
  // A new Hub per test means subscriber counts only see the clients that this test opens.
  void SetUp() override { state.tx = std::make_shared<ws::Hub>(); }
  // This waits for both the connection log line and the hub subscription to reach n. Events
  // published afterwards are then sent only once every client task is subscribed, and an event
  // sent earlier could reach only some of them.
  void attendre_connectes(std::size_t n) {
    const std::string_view ligne = "Nouveau client WebSocket connecté";
    const bool tous = test_support::wait_until(
        [&] { return capture.count(ligne) >= n && state.tx->subscriber_count() >= n; });
    ASSERT_TRUE(tous) << "awaited " << n << " client(s) subscribed and logged; had "
                      << state.tx->subscriber_count() << " subscription(s) and "
                      << capture.count(ligne) << " line(s)";
  }

  // logs must be declared before capture, because capture is a reference into logs.layer() and
  // members are initialised in declaration order.
  logging_test::Installed logs{"korvane=debug"};
  logging_test::CaptureLayer& capture = logs.layer();
  api::AppState state;
};

// texte() must give compact JSON whose keys are in byte order, not in the order written. That is
// why "data" precedes "type", and why the shuffled keys of score_mis_a_jour come out sorted.
TEST(EvenementWs, TextIsCompactWithKeysInByteOrder) {
  struct Case {
    api::EvenementWs evenement;
    std::string texte;
  };
  const Case cases[] = {
      {{"tournoi_demarre", {{"tournoi_id", 7}}},
       R"({"data":{"tournoi_id":7},"type":"tournoi_demarre"})"},
      {{"score_mis_a_jour",
        {{"score_equipe_2", 20},
         {"match_id", 12},
         {"id_tournoi", 3},
         {"score_equipe_1", 25},
         {"est_correction", false}}},
       R"({"data":{"est_correction":false,"id_tournoi":3,"match_id":12,"score_equipe_1":25,"score_equipe_2":20},"type":"score_mis_a_jour"})"},
      {{"ronde_mise_en_pause", {{"tournoi_id", 2}, {"ronde_id", 4}}},
       R"({"data":{"ronde_id":4,"tournoi_id":2},"type":"ronde_mise_en_pause"})"},
      {{"ronde_generee", {{"tournoi_id", 1}, {"ronde_id", 9}, {"numero", 2}}},
       R"({"data":{"numero":2,"ronde_id":9,"tournoi_id":1},"type":"ronde_generee"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.evenement.texte(), c.texte);
}

// diffuser runs here on a hub with no subscriber and on a default AppState. Neither may log
// anything, so an event with nobody listening is not reported.
TEST_F(WebSocketClients, EventsWithoutClientsAreDroppedQuietly) {
  api::diffuser(state, {"tournoi_cree", {{"tournoi_id", 1}}});
  api::diffuser(api::AppState{}, {"tournoi_cree", {{"tournoi_id", 1}}});
  EXPECT_TRUE(capture.events().empty());
}

// Twenty events published after both clients are subscribed must reach each client in publish
// order. envoyes keeps texte() of each event because that text is what goes on the wire.
TEST_F(WebSocketClients, TwoClientsReceiveTheSameEventsInOrder) {
  test_support::RouteWs serveur(api::websocket::websocket_handler(state));
  test_support::ClientWs a(serveur.port());
  test_support::ClientWs b(serveur.port());
  ASSERT_NO_FATAL_FAILURE(attendre_connectes(2));
  std::vector<std::string> envoyes;
  for (int i = 1; i <= 20; ++i) {
    api::EvenementWs e{"ronde_reprise", {{"ronde_id", i}, {"tournoi_id", 3}}};
    envoyes.push_back(e.texte());
    api::diffuser(state, e);
  }
  for (const auto& t : envoyes) {
    EXPECT_EQ(a.lire(), t);
    EXPECT_EQ(b.lire(), t);
  }
  // The client task lines: INFO, target korvane::api::websocket, only the message field.
  for (const auto& v : capture.events()) {
    EXPECT_EQ(v.target, "korvane::api::websocket");
    EXPECT_EQ(v.nb_fields, 0u);
  }
  // After one client closes normally, the server logs asynchronously, so the count is polled. The
  // wait ends on exactly one disconnection line, and one "a envoyé Close" line must also be there.
  a.fermer(websocket::close_code::normal);
  const bool deconnecte =
      test_support::wait_until([&] { return capture.count("Client WebSocket déconnecté") == 1; });
  ASSERT_TRUE(deconnecte) << "awaited one \"Client WebSocket déconnecté\" line; had "
                          << capture.count("Client WebSocket déconnecté");
  EXPECT_EQ(capture.count("Client WebSocket a envoyé Close"), 1u);
}

// One client never reads while the other reads everything. The ring of the hub overruns the
// stalled one, which must get a single Warn about lost messages and still stay connected.
TEST_F(WebSocketClients, StalledClientGetsOneLagWarningAndKeepsItsConnection) {
  test_support::RouteWs serveur(api::websocket::websocket_handler(state));
  test_support::ClientWs lent(serveur.port());
  test_support::ClientWs rapide(serveur.port());
  ASSERT_NO_FATAL_FAILURE(attendre_connectes(2));
  // Big texts fill the socket buffers of the client that does not read, so its task stalls
  // in a send while the ring goes round; the other client reads every text.
  const std::string gros(256 * 1024, 'x');
  // 400 texts of 256 KiB each is about 100 MiB in all. Because the fast client reads each text
  // before the next publish, publishing is paced by that client.
  constexpr int kTotal = 400;
  for (int i = 0; i < kTotal; ++i) {
    state.tx->publish(std::to_string(i) + ":" + gros);
    // Only the "i:" prefix is compared, which avoids comparing the 256 KiB body.
    ASSERT_EQ(rapide.lire().substr(0, std::to_string(i).size() + 1), std::to_string(i) + ":");
  }
  int dernier = -1;
  // The stalled client skips the messages it lost, so indices jump. Reading stops at the last one,
  // 399, which must still arrive.
  while (dernier != kTotal - 1) {
    auto t = lent.lire();
    dernier = std::stoi(t.substr(0, t.find(':')));
  }
  std::vector<logging_test::Captured> retards;
  for (const auto& v : capture.events()) {
    if (v.level == logging::Level::Warn) retards.push_back(v);
  }
  // A single Warn line must cover the whole stall, not one per lost message.
  ASSERT_EQ(retards.size(), 1u);
  EXPECT_EQ(retards[0].target, "korvane::api::websocket");
  const std::string prefixe = "Client WebSocket en retard de ";
  const std::string suffixe = " message(s) — messages perdus";
  ASSERT_EQ(retards[0].message.rfind(prefixe, 0), 0u) << retards[0].message;
  ASSERT_GT(retards[0].message.size(), prefixe.size() + suffixe.size());
  EXPECT_EQ(retards[0].message.substr(retards[0].message.size() - suffixe.size()), suffixe);
  // The count is the text between the fixed prefix and suffix. The size check above keeps this
  // substr in range, and the count must be at least 1.
  const std::string nombre = retards[0].message.substr(
      prefixe.size(), retards[0].message.size() - prefixe.size() - suffixe.size());
  EXPECT_GT(std::stoi(nombre), 0);
  // Still connected: the next event reaches both.
  state.tx->publish("encore");
  EXPECT_EQ(lent.lire(), "encore");
  EXPECT_EQ(rapide.lire(), "encore");
  EXPECT_EQ(capture.count("Client WebSocket déconnecté"), 0u);
}

}  // namespace
