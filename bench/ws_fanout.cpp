// Fan-out of the event hub to WebSocket clients on loopback, through the real /ws route:
// - the time from one event sent to the last of 500 clients receiving it;
// - events per second delivered to every one of 500 clients (batches below the ring size,
//   so nobody lags);
// - the cost of one publication on the hub with 500 subscriptions, without the network.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/evenement.hpp"
#include "api/websocket.hpp"
#include "http/runtime.hpp"
#include "http/runtime_impl.hpp"
#include "http/upgrade.hpp"
#include "ws/hub.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

constexpr int kClients = 500;

// How long the bench waits for what its clients and its server do: a wait that runs out ends
// the program saying what it awaited, instead of spinning until the runner's own time limit.
constexpr std::chrono::seconds kAttenteMax(60);

[[noreturn]] void abandonner(const std::string& attendu) {
  std::fprintf(stderr, "[bench] waited %lld s for %s\n",
               static_cast<long long>(kAttenteMax.count()), attendu.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Yields until `fait()` holds; past kAttenteMax, ends the program with `attendu()`.
template <class Fait, class Attendu>
void attendre_que(Fait fait, Attendu attendu) {
  const auto limite = std::chrono::steady_clock::now() + kAttenteMax;
  while (!fait()) {
    if (std::chrono::steady_clock::now() >= limite) abandonner(attendu());
    std::this_thread::yield();
  }
}

// Server side: the /ws route on its own acceptor, served as the HTTP server serves it: the
// runtime's workers each run an I/O context of their own, the accepting runs on the first, and
// each connection lives on one worker in turn (the route asserts it runs on its worker's
// context).
class Serveur {
 public:
  explicit Serveur(api::AppState state, std::size_t threads)
      : runtime_(threads),
        acceptor_(runtime_.impl().first(), tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        route_(api::websocket::websocket_handler(std::move(state))) {
    acceptor_.listen(1024);
    asio::co_spawn(acceptor_.get_executor(), accepter(), asio::detached);
  }
  ~Serveur() {
    // The workers are stopped before the acceptor goes: none of its handlers runs meanwhile.
    runtime_.shutdown();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> accepter() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(runtime_.impl().next(), asio::use_awaitable);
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

  http::Runtime runtime_;
  tcp::acceptor acceptor_;
  std::shared_ptr<const http::UpgradeHandler> route_;
};

// Client side: kClients WebSocket clients counting every text they receive.
class Clients {
 public:
  Clients(unsigned short port, int n, int threads) {
    for (int i = 0; i < n; ++i) {
      auto ws = std::make_shared<websocket::stream<tcp::socket>>(io_);
      connecter(*ws, port, i + 1);
      asio::co_spawn(io_, lire(ws), asio::detached);
      streams_.push_back(ws);
    }
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Clients() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  std::uint64_t recus() const { return recus_.load(std::memory_order_acquire); }
  void attendre(std::uint64_t total) const {
    attendre_que([&] { return recus() >= total; },
                 [&] {
                   return std::to_string(total) + " texts received in all; had " +
                          std::to_string(recus());
                 });
  }

 private:
  // Connects client `numero` and shakes hands on io_, which no thread runs yet.
  void connecter(websocket::stream<tcp::socket>& ws, unsigned short port, int numero) {
    bool fait = false;
    beast::error_code erreur;
    ws.next_layer().async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](beast::error_code ec) {
          if (ec) {
            erreur = ec;
            fait = true;
            return;
          }
          ws.async_handshake("localhost", "/ws", [&](beast::error_code ec2) {
            erreur = ec2;
            fait = true;
          });
        });
    const auto limite = std::chrono::steady_clock::now() + kAttenteMax;
    io_.restart();
    while (!fait && io_.run_one_until(limite) > 0) {
    }
    const std::string quoi = "the handshake of client " + std::to_string(numero) + " on /ws";
    if (!fait) abandonner(quoi);
    if (erreur) throw beast::system_error(erreur, quoi);
  }

  asio::awaitable<void> lire(std::shared_ptr<websocket::stream<tcp::socket>> ws) {
    beast::flat_buffer b;
    for (;;) {
      auto [ec, n] = co_await ws->async_read(b, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      b.consume(n);
      recus_.fetch_add(1, std::memory_order_acq_rel);
    }
  }

  asio::io_context io_;
  std::vector<std::shared_ptr<websocket::stream<tcp::socket>>> streams_;
  std::vector<std::thread> threads_;
  std::atomic<std::uint64_t> recus_{0};
};

void assez_de_descripteurs() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

struct Banc {
  api::AppState state;
  std::unique_ptr<Serveur> serveur;
  std::unique_ptr<Clients> clients;

  Banc() {
    assez_de_descripteurs();
    state.tx = std::make_shared<ws::Hub>();
    serveur = std::make_unique<Serveur>(state, 4);
    clients = std::make_unique<Clients>(serveur->port(), kClients, 2);
    attendre_que([&] { return state.tx->subscriber_count() >= static_cast<std::size_t>(kClients); },
                 [&] {
                   return std::to_string(kClients) + " subscriptions on the hub; had " +
                          std::to_string(state.tx->subscriber_count());
                 });
  }
};

const std::string kEvenement = api::EvenementWs{
    "score_mis_a_jour",
    {{"est_correction", false},
     {"id_tournoi", 3},
     {"match_id", 12},
     {"score_equipe_1", 25},
     {"score_equipe_2", 20}}}.texte();

void BM_FanOutOneEventToTheLastOf500Clients(benchmark::State& etat) {
  Banc banc;
  std::uint64_t attendu = 0;
  for (auto _ : etat) {
    banc.state.tx->publish(kEvenement);
    attendu += kClients;
    banc.clients->attendre(attendu);
  }
  etat.counters["clients"] = kClients;
}
BENCHMARK(BM_FanOutOneEventToTheLastOf500Clients)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EventsPerSecondDeliveredTo500Clients(benchmark::State& etat) {
  Banc banc;
  constexpr int kLot = 64;  // below the ring's 128 slots: nobody lags
  std::uint64_t attendu = 0;
  for (auto _ : etat) {
    for (int i = 0; i < kLot; ++i) banc.state.tx->publish(kEvenement);
    attendu += static_cast<std::uint64_t>(kLot) * kClients;
    banc.clients->attendre(attendu);
  }
  etat.SetItemsProcessed(etat.iterations() * kLot);  // events, each delivered to all 500
  etat.counters["deliveries/s"] = benchmark::Counter(
      static_cast<double>(etat.iterations()) * kLot * kClients, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventsPerSecondDeliveredTo500Clients)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HubPublishWith500Subscriptions(benchmark::State& etat) {
  auto hub = std::make_shared<ws::Hub>();
  std::vector<ws::Subscription> abonnements;
  for (int i = 0; i < kClients; ++i) abonnements.push_back(hub->subscribe());
  for (auto _ : etat) benchmark::DoNotOptimize(hub->publish(kEvenement));
  etat.SetItemsProcessed(etat.iterations());
}
BENCHMARK(BM_HubPublishWith500Subscriptions);

}  // namespace
