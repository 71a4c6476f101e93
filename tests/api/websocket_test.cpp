// The client task of /ws with the system's own lines, and the event texts, driven through the
// upgrade route with a small acceptor of its own (the way the server hands connections over).
#include "api/websocket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/evenement.hpp"
#include "http/upgrade.hpp"
#include "logging/pipeline.hpp"
#include "ws/hub.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

struct Vu {
  logging::Level level;
  std::string target;
  std::string message;
  std::size_t nb_champs;
};

class Capture : public logging::Layer {
 public:
  void on_event(const logging::Event& e) override {
    std::lock_guard lock(mutex_);
    vus_.push_back({e.level, std::string(e.target), std::string(e.message), e.fields.size()});
  }
  std::vector<Vu> vus() {
    std::lock_guard lock(mutex_);
    return vus_;
  }
  std::size_t compter(std::string_view message) {
    std::size_t n = 0;
    for (const auto& v : vus()) n += v.message == message;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<Vu> vus_;
};

template <class F>
bool attendre(F condition) {
  for (int i = 0; i < 1500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

class Serveur {
 public:
  explicit Serveur(api::AppState state)
      : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        route_(api::websocket::websocket_handler(std::move(state))) {
    asio::co_spawn(io_, accepter(), asio::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Serveur() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> accepter() {
    for (;;) {
      // On a strand of its own, as the server accepts its connections.
      auto socket = co_await acceptor_.async_accept(asio::make_strand(io_), asio::use_awaitable);
      asio::co_spawn(socket.get_executor(), servir(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> servir(tcp::socket socket) {
    beast::tcp_stream flux(std::move(socket));
    beast::flat_buffer tampon;
    http::UpgradeRequest requete;
    co_await beast_http::async_read(flux, tampon, requete, asio::use_awaitable);
    http::Request r;
    r.method = std::string(requete.method_string());
    for (const auto& f : requete) r.headers.emplace_back(f.name_string(), f.value());
    auto reponse = route_->check(r);
    if (reponse.status != 101) co_return;
    co_await route_->takeover(std::move(flux), std::move(requete), std::move(reponse),
                              http::Deadlines{});
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::shared_ptr<const http::UpgradeHandler> route_;
  std::vector<std::thread> threads_;
};

struct Client {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  explicit Client(unsigned short port) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws.handshake("localhost", "/ws");
  }
  std::string lire() {
    beast::flat_buffer b;
    ws.read(b);
    return beast::buffers_to_string(b.data());
  }
};

class WebSocketClients : public ::testing::Test {
 protected:
  void SetUp() override {
    capture = std::make_shared<Capture>();
    logging::Pipeline p;
    p.filter = logging::Filter::parse("korvane=debug");
    p.layers.push_back(capture);
    logging::install(std::move(p));
    state.tx = std::make_shared<ws::Hub>();
  }
  void TearDown() override { logging::uninstall(); }
  void attendre_connectes(std::size_t n) {
    ASSERT_TRUE(attendre([&] {
      return capture->compter("Nouveau client WebSocket connecté") >= n &&
             state.tx->subscriber_count() >= n;
    }));
  }

  std::shared_ptr<Capture> capture;
  api::AppState state;
};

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

TEST_F(WebSocketClients, EventsWithoutClientsAreDroppedQuietly) {
  api::diffuser(state, {"tournoi_cree", {{"tournoi_id", 1}}});
  api::diffuser(api::AppState{}, {"tournoi_cree", {{"tournoi_id", 1}}});
  EXPECT_TRUE(capture->vus().empty());
}

TEST_F(WebSocketClients, TwoClientsReceiveTheSameEventsInOrder) {
  Serveur serveur(state);
  Client a(serveur.port());
  Client b(serveur.port());
  attendre_connectes(2);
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
  for (const auto& v : capture->vus()) {
    EXPECT_EQ(v.target, "korvane::api::websocket");
    EXPECT_EQ(v.nb_champs, 0u);
  }
  a.ws.close(websocket::close_code::normal);
  ASSERT_TRUE(attendre([&] { return capture->compter("Client WebSocket déconnecté") == 1; }));
  EXPECT_EQ(capture->compter("Client WebSocket a envoyé Close"), 1u);
}

TEST_F(WebSocketClients, StalledClientGetsOneLagWarningAndKeepsItsConnection) {
  Serveur serveur(state);
  Client lent(serveur.port());
  Client rapide(serveur.port());
  attendre_connectes(2);
  // Big texts fill the socket buffers of the client that does not read, so its task stalls
  // in a send while the ring goes round; the other client reads every text.
  const std::string gros(256 * 1024, 'x');
  constexpr int kTotal = 400;
  for (int i = 0; i < kTotal; ++i) {
    state.tx->publish(std::to_string(i) + ":" + gros);
    ASSERT_EQ(rapide.lire().substr(0, std::to_string(i).size() + 1), std::to_string(i) + ":");
  }
  int dernier = -1;
  while (dernier != kTotal - 1) {
    auto t = lent.lire();
    dernier = std::stoi(t.substr(0, t.find(':')));
  }
  std::vector<Vu> retards;
  for (const auto& v : capture->vus()) {
    if (v.level == logging::Level::Warn) retards.push_back(v);
  }
  ASSERT_EQ(retards.size(), 1u);
  EXPECT_EQ(retards[0].target, "korvane::api::websocket");
  const std::string prefixe = "Client WebSocket en retard de ";
  const std::string suffixe = " message(s) — messages perdus";
  ASSERT_EQ(retards[0].message.rfind(prefixe, 0), 0u) << retards[0].message;
  ASSERT_GT(retards[0].message.size(), prefixe.size() + suffixe.size());
  EXPECT_EQ(retards[0].message.substr(retards[0].message.size() - suffixe.size()), suffixe);
  const std::string nombre = retards[0].message.substr(
      prefixe.size(), retards[0].message.size() - prefixe.size() - suffixe.size());
  EXPECT_GT(std::stoi(nombre), 0);
  // Still connected: the next event reaches both.
  state.tx->publish("encore");
  EXPECT_EQ(lent.lire(), "encore");
  EXPECT_EQ(rapide.lire(), "encore");
  EXPECT_EQ(capture->compter("Client WebSocket déconnecté"), 0u);
}

}  // namespace
