/*
 * Drives one real server process in a temporary directory for the round, wave and match tests.
 * Each request opens an HTTP call to the server and parses JSON answers. The console can be read
 * in sync by logging a numbered marker and waiting until it appears. Setup can go through the
 * endpoints (tournoi) or be written straight into the database through a lazily opened pool shared
 * by all threads. Ecoute holds a WebSocket client whose reader thread stores every pushed text
 * until the destructor shuts the socket and joins it.
 */
#include "scenario.hpp"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <latch>

#include "db/database.hpp"
#include "db/repository/equipe.hpp"
#include "db/repository/ronde.hpp"
#include "db/repository/tournoi.hpp"
#include "models/datetime.hpp"
#include "models/enum_text.hpp"
#include "sql/statement.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

namespace scenario {

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// Upper bound for every wait in this file: the console polls and the WebSocket waits.
constexpr auto kAttente = std::chrono::seconds(30);

// Polls every 10 ms until the deadline, then checks once more, so a condition that turns true
// right at the deadline still counts.
template <class F>
bool attendre_que(F condition) {
  const auto fin = std::chrono::steady_clock::now() + kAttente;
  while (std::chrono::steady_clock::now() < fin) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Renders one cell for the snapshot: NULL as the word, integers in decimal, reals through the JSON
// number format, and text or blobs as their raw bytes.
std::string texte_colonne(const sql::ColumnValue& v) {
  switch (v.storage_class()) {
    case sql::StorageClass::Null:
      return "NULL";
    case sql::StorageClass::Integer:
      return std::to_string(v.as_int64());
    case sql::StorageClass::Real:
      return json::format_real(v.as_double());
    default:
      return std::string(v.as_bytes());
  }
}

}  // namespace

// The index page is written before the server starts.
Serveur::Serveur() {
  test_support::write_file(dir_ / "static/html/index.html", "<h1>Korvane</h1>");
  test_support::KorvaneServer::Options options;
  // Enough threads for the races to overlap.
  options.env = {{"KORVANE_WORKER_THREADS", "4"}};
  serveur_ = std::make_unique<test_support::KorvaneServer>(dir_.path(), options);
}

// The test's pool on the database file is released before the server process is stopped, and both
// go before the temporary directory member is destroyed.
Serveur::~Serveur() {
  base_.reset();
  serveur_.reset();
}

// The Content-Type header is sent only with a body. The body is parsed only when the content type
// is exactly application/json, so a header carrying parameters leaves corps null.
Reponse Serveur::appel(std::string_view methode, std::string_view chemin, std::string_view corps) {
  test_support::Headers headers;
  if (!corps.empty()) headers.emplace_back("Content-Type", "application/json");
  auto r = test_support::http_request(port(), methode, chemin, headers, corps);
  Reponse reponse{r.status, r.body, json::Value()};
  if (r.header("content-type") == "application/json") {
    reponse.corps = json::Value::parse(r.body, nullptr, false);
  }
  return reponse;
}

// For example score(7, 25, 20) sends PUT /api/matchs/7/score with
// {"score_equipe_1":25,"score_equipe_2":20}.
Reponse Serveur::score(std::int64_t id_match, std::int64_t s1, std::int64_t s2) {
  return appel("PUT", "/api/matchs/" + std::to_string(id_match) + "/score",
               R"({"score_equipe_1":)" + std::to_string(s1) + R"(,"score_equipe_2":)" +
                   std::to_string(s2) + "}");
}

std::string Serveur::console_brute() const {
  return test_support::strip_ansi(serveur_->process().out());
}

// The search restarts one character after each hit, so overlapping hits count: "aa" occurs twice
// in "aaa".
std::size_t Serveur::occurrences(std::string_view texte) const {
  const std::string c = console_brute();
  std::size_t n = 0;
  for (auto p = c.find(texte); p != std::string::npos; p = c.find(texte, p + 1)) ++n;
  return n;
}

// The atomic counter gives each call its own marker, so a marker from an earlier call cannot end
// this wait. Neither the POST status nor the wait result is checked; the console is returned after
// at most the bounded wait.
std::string Serveur::console() {
  const std::string marqueur = "marqueur de console " + std::to_string(++marqueurs_);
  appel("POST", "/api/logs", R"({"level":"WARN","module":"test","message":")" + marqueur + R"("})");
  attendre_console(marqueur);
  return console_brute();
}

std::size_t Serveur::compter(std::string_view texte) {
  const std::string c = console();
  std::size_t n = 0;
  for (auto p = c.find(texte); p != std::string::npos; p = c.find(texte, p + 1)) ++n;
  return n;
}

bool Serveur::attendre_console(std::string_view texte, std::size_t n) const {
  return attendre_que([&] { return occurrences(texte) >= n; });
}

// The mutex makes concurrent first calls open a single pool.
sql::Pool& Serveur::base() {
  std::lock_guard lock(mutex_);
  if (!base_) base_ = db::init_database((dir_ / "data/tournoi.db").string());
  return *base_;
}

// Team names are one letter from 'A': i = 0 gives "A", i = 3 gives "D". Any status other than
// "inscription" starts the tournament, and "archive" also closes it. Any refused step throws with
// the server's raw body.
Tournoi Serveur::tournoi(const OptionsTournoi& o) {
  json::Value corps = {{"nom", "Tournoi d'essai"},           {"nb_terrains", o.nb_terrains},
                       {"nb_rondes", o.nb_rondes},           {"points_victoire", o.points_victoire},
                       {"points_defaite", o.points_defaite}, {"points_bye", o.points_bye}};
  auto cree = appel("POST", "/api/tournois", json::dump(corps));
  if (cree.status != 201) throw std::runtime_error("création refusée : " + cree.brut);
  Tournoi r;
  r.id = cree.corps["id"];
  const std::string chemin = "/api/tournois/" + std::to_string(r.id);
  for (std::int32_t i = 0; i < o.nb_equipes; ++i) {
    const std::string nom(1, static_cast<char>('A' + i));
    auto equipe = appel("POST", chemin + "/equipes", R"({"nom":")" + nom + R"("})");
    if (equipe.status != 201) throw std::runtime_error("inscription refusée : " + equipe.brut);
    r.equipes.push_back(equipe.corps["id"]);
  }
  if (o.statut != "inscription") {
    auto demarre = appel("PUT", chemin + "/demarrer");
    if (demarre.status != 200) throw std::runtime_error("démarrage refusé : " + demarre.brut);
  }
  if (o.statut == "archive") cloturer_tournoi(r.id);
  return r;
}

void Serveur::cloturer_tournoi(std::int64_t id) {
  auto r = appel("PUT", "/api/tournois/" + std::to_string(id) + "/cloturer");
  if (r.status != 200) throw std::runtime_error("clôture refusée : " + r.brut);
}

// Nothing here goes through the server; no round is created. value() throws when the status text
// names no known status.
Tournoi Serveur::tournoi_seme(const OptionsTournoi& o) {
  models::tournoi::Tournoi t;
  t.nom = "Tournoi d'essai";
  t.sport = "volleyball";
  t.date_creation = models::datetime::DateTime::now_utc();
  t.statut = models::from_text<models::tournoi::StatutTournoi>(o.statut).value();
  t.nb_rondes = o.nb_rondes;
  t.nb_joueurs_par_equipe = 4;
  t.nb_terrains = o.nb_terrains;
  t.points_victoire = o.points_victoire;
  t.points_defaite = o.points_defaite;
  t.points_bye = o.points_bye;
  auto c = base().acquire();
  Tournoi r;
  r.id = db::repository::tournoi::creer(*c, t);
  for (std::int32_t i = 0; i < o.nb_equipes; ++i) {
    r.equipes.push_back(
        db::repository::equipe::creer(*c, r.id, std::string(1, static_cast<char>('A' + i))));
  }
  return r;
}

// A stored round ends "en_attente" when asked, "terminee" after passing through "en_cours", and
// "en_cours" for any other text.
std::int64_t Serveur::ronde_vide(std::int64_t id_tournoi, std::int32_t numero,
                                 const std::string& statut) {
  auto c = base().acquire();
  const std::int64_t id = db::repository::ronde::creer(*c, id_tournoi, numero);
  if (statut != "en_attente") db::repository::ronde::mettre_a_jour_statut(*c, id, "en_cours");
  if (statut == "terminee") db::repository::ronde::mettre_a_jour_statut(*c, id, "terminee");
  return id;
}

void Serveur::executer(const std::string& sql) {
  auto c = base().acquire();
  c->execute(sql);
}

// Throws when the query returns no row; only column 0 of the first row is read.
std::int64_t Serveur::entier(const std::string& sql) {
  auto c = base().acquire();
  sql::Statement s(*c, sql);
  if (!s.step()) throw std::runtime_error("aucune ligne : " + sql);
  return s.row().get_at<std::int64_t>(0);
}

// Every column of every row is read as a 64-bit integer.
std::vector<std::vector<std::int64_t>> Serveur::entiers(const std::string& sql) {
  auto c = base().acquire();
  sql::Statement s(*c, sql);
  std::vector<std::vector<std::int64_t>> lignes;
  while (s.step()) {
    const sql::Row row = s.row();
    auto& ligne = lignes.emplace_back();
    for (int i = 0; i < row.column_count(); ++i) ligne.push_back(row.get_at<std::int64_t>(i));
  }
  return lignes;
}

// Tables come in a fixed order and rows by id, with '|' after every cell and a newline after every
// row. A row (1, NULL, "A") gives "1|NULL|A|".
std::string Serveur::instantane() {
  auto c = base().acquire();
  std::string out;
  for (const char* table : {"rondes", "tours", "matchs", "equipes"}) {
    out += table;
    out += ":\n";
    sql::Statement s(*c, std::string("SELECT * FROM ") + table + " ORDER BY id");
    while (s.step()) {
      const sql::Row row = s.row();
      for (int i = 0; i < row.column_count(); ++i) {
        out += texte_colonne(row.value(i));
        out += '|';
      }
      out += '\n';
    }
  }
  return out;
}

// value() throws when no team has this id.
std::string Serveur::nom_equipe(std::int64_t id) {
  auto c = base().acquire();
  return db::repository::equipe::trouver_par_id(*c, id).value().nom;
}

// The left join keeps a match with no second team and turns it into "bye". The inner join drops
// any match whose first team is not found.
std::vector<std::string> Serveur::paires(std::int64_t id_ronde) {
  auto c = base().acquire();
  sql::Statement s(*c,
                   "SELECT e1.nom, e2.nom FROM matchs m JOIN equipes e1 ON e1.id = m.id_equipe_1 "
                   "LEFT JOIN equipes e2 ON e2.id = m.id_equipe_2 WHERE m.id_ronde = ? "
                   "ORDER BY m.id");
  s.bind(1, id_ronde);
  std::vector<std::string> r;
  while (s.step()) {
    const sql::Row row = s.row();
    r.push_back(row.get_at<std::string>(0) + "-" +
                row.get_at<std::optional<std::string>>(1).value_or("bye"));
  }
  return r;
}

// The mutex guards textes, and recu is signalled after each push. The io_context only backs the
// socket; all reads are synchronous on the reader thread.
struct Ecoute::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::thread lecteur;
  mutable std::mutex mutex;
  mutable std::condition_variable recu;
  std::vector<std::string> textes;
};

// The subscription line is counted before connecting, so waiting for one more occurrence ignores
// lines left by earlier clients.
Ecoute::Ecoute(const Serveur& serveur) : impl_(std::make_unique<Impl>()) {
  const std::string abonne = "Nouveau client WebSocket connecté";
  const std::size_t avant = serveur.occurrences(abonne);
  impl_->ws.next_layer().connect({asio::ip::address_v4::loopback(), serveur.port()});
  impl_->ws.handshake("localhost", "/ws");
  // The thread holds a raw pointer to Impl. The destructor joins it before impl_ is freed. Any
  // read error ends the loop, including the one caused by the destructor's shutdown.
  impl_->lecteur = std::thread([impl = impl_.get()] {
    for (;;) {
      boost::beast::flat_buffer tampon;
      boost::system::error_code ec;
      impl->ws.read(tampon, ec);
      if (ec) return;
      std::lock_guard lock(impl->mutex);
      impl->textes.push_back(boost::beast::buffers_to_string(tampon.data()));
      impl->recu.notify_all();
    }
  });
  // The client task logs this line once it has subscribed: from then on nothing is missed.
  serveur.attendre_console(abonne, avant + 1);
}

Ecoute::~Ecoute() {
  // Ends the reader's blocking read from this thread without touching the stream's state.
  ::shutdown(impl_->ws.next_layer().native_handle(), SHUT_RDWR);
  impl_->lecteur.join();
}

// The predicate guards against spurious wake-ups. On timeout the texts so far are returned anyway,
// so callers must check the count. n = 0 returns at once.
std::vector<std::string> Ecoute::attendre(std::size_t n) const {
  std::unique_lock lock(impl_->mutex);
  impl_->recu.wait_for(lock, kAttente, [&] { return impl_->textes.size() >= n; });
  return impl_->textes;
}

std::vector<std::string> Ecoute::recus() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->textes;
}

// The data value is moved into the event object.
std::string evenement(std::string_view type, json::Value data) {
  json::Value e = json::Value::object();
  e["data"] = std::move(data);
  e["type"] = std::string(type);
  return json::dump(e);
}

// The latch holds every thread until all n have started, so the requests overlap as closely as
// threads allow. Each thread writes only its own slot. Clearing the jthreads joins them all before
// r is returned. With n = 0 no thread starts and the result is empty.
std::vector<Reponse> ensemble(int n, const std::function<Reponse(int)>& requete) {
  std::vector<Reponse> r(n);
  std::latch depart(n);
  std::vector<std::jthread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      depart.arrive_and_wait();
      r[i] = requete(i);
    });
  }
  threads.clear();
  return r;
}

}  // namespace scenario
