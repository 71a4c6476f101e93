/*
 * Runs the referee and reader clients as coroutines on one io_context and gathers what they
 * measured. Each client owns a Connexion and a Releve. A referee draws a match from the shared
 * Terrain and sends a score; when the answer says the round closed, it opens the next round
 * through ronde_suivante, which reloads the Terrain. Partage holds what all clients share: the
 * stop flag, the time of the last answer and the count of clients still running. charger spawns
 * every client on its own strand, runs the context on several threads, watches the clock and the
 * silence from the main thread, then merges each Releve into one Bilan.
 */
#include "charge.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

namespace bench::arbitres {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
using Horloge = std::chrono::steady_clock;
using Reponse = test_support::HttpResponse;  // status 0: the connection broke
using test_support::RondeOuverte;
// Completion token that hands each awaited operation's error code back in a tuple instead of
// throwing, so a refused connection or a broken read becomes a status 0 answer rather than an
// exception that ends the client.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The running round as the referees know it from their answers.
class Terrain {
 public:
  Terrain(RondeOuverte ronde, Horloge::duration par_ronde) : par_ronde_(par_ronde) {
    ouvrir(std::move(ronde));
  }

  // A pending match for its first entry when the pace allows one, else a match already
  // handed out (answered or still in flight) for a correction.
  std::int64_t choisir(std::mt19937_64& alea) {
    // Clients on different threads call choisir while the referee that closed a round may be
    // calling ouvrir, so both take the same mutex.
    std::lock_guard lock(mutex_);
    const auto ecoule = Horloge::now() - debut_;
    const auto total = static_cast<double>(ronde_.matchs.size());
    const auto permises = static_cast<std::size_t>(total * (ecoule / par_ronde_)) + 1;
    // A new match goes out only while some are pending and fewer than `permises` have gone;
    // otherwise the pick falls back to a correction of one already handed out.
    if (!en_attente_.empty() && distribues_.size() < permises) {
      // Swap-and-pop removal: the order of the pending list is not kept, which does not matter
      // since every draw is random.
      const std::size_t i = alea() % en_attente_.size();
      distribues_.push_back(en_attente_[i]);
      en_attente_[i] = en_attente_.back();
      en_attente_.pop_back();
      return distribues_.back();
    }
    // Any handed-out match can be drawn, including one another referee is correcting at the same
    // moment.
    return distribues_[alea() % distribues_.size()];
  }

  // Replaces the round: all its matches become pending again, none is handed out, and the pace
  // clock restarts. Called by the constructor and after a new round is started.
  void ouvrir(RondeOuverte ronde) {
    std::lock_guard lock(mutex_);
    ronde_ = std::move(ronde);
    en_attente_ = ronde_.matchs;
    distribues_.clear();
    debut_ = Horloge::now();
  }

 private:
  std::mutex mutex_;
  Horloge::duration par_ronde_;
  RondeOuverte ronde_;
  // Matches of the round not yet handed out; each one moves to distribues_ once, so none appears
  // in both.
  std::vector<std::int64_t> en_attente_;
  std::vector<std::int64_t> distribues_;
  Horloge::time_point debut_;
};

// What one client gathers, merged at the end.
struct Releve {
  std::vector<Mesure> mesures;
  std::vector<test_support::EnvoiScore> saisies;
  std::size_t premieres = 0, corrections = 0, cloturees = 0, ouvertes = 0, evenements = 0;
};

// One instance shared by reference by every client; port, tournoi and pause never change during
// the run, and the atomic fields are written from several threads.
struct Partage {
  std::uint16_t port;
  std::int64_t tournoi;
  std::chrono::milliseconds pause;
  Terrain terrain;
  std::atomic<bool> fin{false};
  // Kept as a tick count so it fits a std::atomic; charger rebuilds a time_point from it to
  // measure the silence.
  std::atomic<std::int64_t> derniere_reponse{0};  // steady ticks of the last answer
  std::atomic<int> actifs{0};                     // clients still running

  // Called after every measured call, broken ones included, so the stall watch sees any return
  // from the network, not only successful answers.
  void repondu() { derniere_reponse = Horloge::now().time_since_epoch().count(); }
};

// One keep-alive connection of one client, opened again after a broken one. Each client has
// its own and uses it for one request at a time, so that a phone is one connection.
class Connexion {
 public:
  Connexion(asio::any_io_executor executeur, std::uint16_t port)
      : executeur_(std::move(executeur)), point_(asio::ip::address_v4::loopback(), port) {}

  // Connects lazily on the first call and after each failure. Any connect, write or read error
  // drops the stream and yields a default Reponse (status 0), so the next call opens a new
  // connection.
  asio::awaitable<Reponse> envoyer(beast_http::verb methode, std::string cible,
                                   std::string corps = {}) {
    if (!flux_) {
      flux_.emplace(executeur_);
      // Bytes left in the buffer belong to the old connection and would corrupt the first read on
      // the new one.
      buffer_.clear();
      auto [ec] = co_await flux_->async_connect(point_, kTuple);
      if (ec) {
        flux_.reset();
        co_return Reponse{};
      }
      // Disables Nagle's algorithm so a small request is not held back, which would otherwise add
      // delay to the measured latency.
      flux_->socket().set_option(asio::ip::tcp::no_delay(true));
    }
    // Version 11 is HTTP/1.1, whose connections stay open by default.
    beast_http::request<beast_http::string_body> requete{methode, cible, 11};
    requete.set(beast_http::field::host, "127.0.0.1");
    if (!corps.empty()) requete.set(beast_http::field::content_type, "application/json");
    requete.body() = std::move(corps);
    requete.prepare_payload();
    auto [ec_ecriture, n] = co_await beast_http::async_write(*flux_, requete, kTuple);
    (void)n;
    beast_http::response<beast_http::string_body> reponse;
    if (!ec_ecriture) {
      auto [ec_lecture, m] = co_await beast_http::async_read(*flux_, buffer_, reponse, kTuple);
      (void)m;
      if (!ec_lecture) {
        // The server asked to close: dropping the stream makes the next request reconnect instead
        // of writing to a closed socket.
        if (!reponse.keep_alive()) flux_.reset();
        Reponse r;
        r.status = reponse.result_int();
        r.body = std::move(reponse.body());
        co_return r;
      }
    }
    flux_.reset();
    co_return Reponse{};
  }

 private:
  asio::any_io_executor executeur_;
  std::optional<beast::tcp_stream> flux_;
  asio::ip::tcp::endpoint point_;
  beast::flat_buffer buffer_;
};

// The think time before the next request, if any.
asio::awaitable<void> reflechir(const Partage& p, std::mt19937_64& alea) {
  if (p.pause.count() == 0) co_return;
  asio::steady_timer minuterie(co_await asio::this_coro::executor);
  // Draws between 0 and twice the pause, both included: with a pause of 10 ms the wait is 0 to 20
  // ms, 10 ms on average.
  minuterie.expires_after(std::chrono::milliseconds(alea() % (2 * p.pause.count() + 1)));
  co_await minuterie.async_wait(kTuple);
}

// A 32-bit count of microseconds covers about 71 minutes.
std::uint32_t micros(Horloge::duration d) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

// A call measured as `genre`.
asio::awaitable<Reponse> mesurer(Partage& p, Releve& r, Connexion& c, Genre genre,
                                 beast_http::verb methode, std::string cible,
                                 std::string corps = {}) {
  // The measure covers the whole call, including the connect when the previous connection broke.
  const auto debut = Horloge::now();
  Reponse a = co_await c.envoyer(methode, std::move(cible), std::move(corps));
  r.mesures.push_back({genre, a.status, micros(Horloge::now() - debut)});
  p.repondu();
  co_return a;
}

// The organiser's part, done by the referee whose entry closed the round.
asio::awaitable<void> ronde_suivante(Partage& p, Releve& r, Connexion& c) {
  const std::string chemin = "/api/tournois/" + std::to_string(p.tournoi);
  Reponse g = co_await mesurer(p, r, c, Genre::Organisation, beast_http::verb::post,
                               chemin + "/rondes/suivante");
  // Events are counted only for changes the server accepted, since each accepted change sends one
  // event.
  if (g.status != 201) co_return;  // the last round was played
  ++r.evenements;
  RondeOuverte ronde = test_support::ronde_generee(g.json());
  Reponse d = co_await mesurer(p, r, c, Genre::Organisation, beast_http::verb::put,
                               "/api/rondes/" + std::to_string(ronde.id) + "/demarrer");
  if (d.status != 200) co_return;
  ++r.evenements;
  ++r.ouvertes;
  // The Terrain switches only once the new round is started; until then the referees keep drawing
  // matches of the closed round.
  p.terrain.ouvrir(std::move(ronde));
}

// A top-level key of a reply holding `true` (the score reply's keys are unique in it).
bool vrai(const std::string& corps, std::string_view cle) {
  // Looks for the literal text "key":true anywhere in the body, with no space and no JSON parsing.
  const std::string motif = "\"" + std::string(cle) + "\":true";
  return corps.find(motif) != std::string::npos;
}

asio::awaitable<void> arbitre(Partage& p, Releve& r, unsigned graine) {
  Connexion c(co_await asio::this_coro::executor, p.port);
  std::mt19937_64 alea(graine);
  while (!p.fin) {
    co_await reflechir(p, alea);
    // Checked again after the pause so that no request starts once the stop was asked.
    if (p.fin) break;
    const std::int64_t match = p.terrain.choisir(alea);
    // Volleyball-like scores, never a tie: the winner reaches 25.
    const auto perdant = static_cast<std::int32_t>(alea() % 24);
    const bool gagne_1 = alea() % 2 == 0;
    // With perdant 17 and gagne_1 true the entry is 25-17; with gagne_1 false it is 17-25.
    const std::int32_t s1 = gagne_1 ? 25 : perdant, s2 = gagne_1 ? perdant : 25;
    // Send time now, no reply time and status 0 until the answer is known.
    test_support::EnvoiScore s{match, s1, s2, Horloge::now(), std::nullopt, 0};
    Reponse a = co_await mesurer(p, r, c, Genre::Score, beast_http::verb::put,
                                 "/api/matchs/" + std::to_string(match) + "/score",
                                 R"({"score_equipe_1":)" + std::to_string(s1) +
                                     R"(,"score_equipe_2":)" + std::to_string(s2) + "}");
    s.status = a.status;
    // A reply time exists only when an answer came; status 0 keeps it empty.
    if (a.status != 0) s.reponse = Horloge::now();
    r.saisies.push_back(s);
    if (a.status != 200) continue;
    ++r.evenements;
    (vrai(a.body, "est_correction") ? r.corrections : r.premieres) += 1;
    if (vrai(a.body, "ronde_cloturee")) {
      ++r.cloturees;
      // The organiser's calls go through this referee's own connection inside its loop, so it
      // sends no score until the round is opened or the opening fails.
      co_await ronde_suivante(p, r, c);
    }
  }
}

asio::awaitable<void> lecteur(Partage& p, Releve& r, unsigned graine) {
  Connexion c(co_await asio::this_coro::executor, p.port);
  std::mt19937_64 alea(graine);
  const std::string cible = "/api/tournois/" + std::to_string(p.tournoi) + "/classement";
  while (!p.fin) {
    co_await reflechir(p, alea);
    if (p.fin) break;
    co_await mesurer(p, r, c, Genre::Classement, beast_http::verb::get, cible);
  }
}

}  // namespace

Bilan charger(std::uint16_t port, const test_support::TournoiLance& tournoi,
              const OptionsCharge& options, const std::function<void()>& tuer) {
  // Rounds left, the current one included: with 6 rounds, the current round numbered 1 and a
  // duration of 20 s, each round gets about 3.33 s; max keeps the divisor at least 1.
  const auto par_ronde = options.duree / std::max(1, tournoi.nb_rondes - tournoi.ronde.numero + 1);
  Partage p{port, tournoi.id, options.pause, Terrain(tournoi.ronde, par_ronde), {}, {}, {}};
  // Starts the silence count at the start of the run rather than at the clock's epoch, which would
  // read as a stall at once.
  p.repondu();

  asio::io_context io;
  const int n = options.arbitres + options.lecteurs;
  // Set before any thread runs the context, so the watch loop below cannot see zero before the
  // clients have even started.
  p.actifs = n;
  std::vector<Releve> releves(static_cast<std::size_t>(n));
  // Runs when a client ends, by return or by exception; the exception itself is dropped.
  const auto fini = [&p](std::exception_ptr) { --p.actifs; };
  for (int i = 0; i < n; ++i) {
    auto& r = releves[static_cast<std::size_t>(i)];
    // Each client on its own strand: a client is one request at a time anyway.
    auto executeur = asio::make_strand(io);
    // Seed 1 and client 5 give 1005, so each client draws its own sequence and a run can be
    // repeated.
    const unsigned graine = options.graine * 1000u + static_cast<unsigned>(i);
    if (i < options.arbitres) {
      asio::co_spawn(executeur, arbitre(p, r, graine), fini);
    } else {
      asio::co_spawn(executeur, lecteur(p, r, graine), fini);
    }
  }

  const auto debut = Horloge::now();
  std::vector<std::thread> threads;
  // At least one thread; each io.run returns once every coroutine has finished.
  for (unsigned i = 0; i < std::max(1u, options.threads_clients); ++i) {
    threads.emplace_back([&io] { io.run(); });
  }

  Bilan bilan;
  const auto fin = debut + options.duree;
  while (p.actifs > 0) {
    // Clients see the flag only between requests, so a request in flight still completes or fails
    // before its client stops.
    if (Horloge::now() >= fin) p.fin = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto silence =
        Horloge::now() - Horloge::time_point(Horloge::duration(p.derniere_reponse.load()));
    // bilan.bloque makes this happen once, so tuer is called at most once.
    if (silence > options.blocage && !bilan.bloque) {
      // The blocked requests end once the server is gone.
      bilan.bloque = true;
      p.fin = true;
      tuer();
    }
  }
  for (auto& t : threads) t.join();
  bilan.duree = Horloge::now() - debut;

  // Merged in client order; the measures of one client keep their own order.
  for (auto& r : releves) {
    bilan.mesures.insert(bilan.mesures.end(), r.mesures.begin(), r.mesures.end());
    bilan.saisies.insert(bilan.saisies.end(), r.saisies.begin(), r.saisies.end());
    bilan.premieres += r.premieres;
    bilan.corrections += r.corrections;
    bilan.rondes_cloturees += r.cloturees;
    bilan.rondes_ouvertes += r.ouvertes;
    bilan.evenements_attendus += r.evenements;
  }
  return bilan;
}

}  // namespace bench::arbitres
