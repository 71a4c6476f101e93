/*
 * Starts the server binary in its own temporary directory and drives it the way the tournament
 * tests need. Requests go over HTTP, one fresh connection each, and ids are read from 201 answers.
 * Console output is polled, with colours stripped, until a text appears enough times. A /ws client
 * is counted as subscribed once the server logs its connection. The database file can be opened
 * directly through a pool that is created on first use, and the destructor drops that pool before
 * stopping the server.
 */
#include "tournoi_serveur.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <fmt/format.h>

#include <stdexcept>
#include <thread>

#include "db/database.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace tournoi_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

std::size_t occurrences(const std::string& dans, std::string_view texte) {
  std::size_t n = 0;
  // Restarting at p + 1 also counts overlapping matches, e.g. "aa" occurs twice in "aaa".
  for (auto p = dans.find(texte); p != std::string::npos; p = dans.find(texte, p + 1)) ++n;
  return n;
}

std::int64_t id_cree(const Reponse& r, std::string_view quoi) {
  // Anything other than 201 Created throws, with the step's label, the status and the body.
  if (r.status != 201) {
    throw std::runtime_error(fmt::format("{} : {} {}", quoi, r.status, r.body));
  }
  return r.json().at("id").get<std::int64_t>();
}

}  // namespace

json::Value Reponse::json() const {
  return json::Value::parse(body);
}

Serveur::Serveur(test_support::Environment env) {
  // Written before start-up so the server has an index page to serve.
  test_support::write_file(dir_ / "static/html/index.html", "<h1>Korvane</h1>");
  test_support::KorvaneServer::Options options;
  options.env = std::move(env);
  server_ = std::make_unique<test_support::KorvaneServer>(dir_.path(), options);
  if (!server_->process().running()) {
    throw std::runtime_error("le serveur n'a pas démarré : " + server_->process().err());
  }
}

// The pool on the database file is released before the server process is stopped; dir_, declared
// first, is destroyed after both.
Serveur::~Serveur() {
  base_.reset();
  server_.reset();
}

Reponse Serveur::requete(std::string_view methode, std::string_view cible, std::string_view corps) {
  test_support::Headers entetes;
  // The JSON Content-Type header is sent only when there is a body.
  if (!corps.empty()) entetes.emplace_back("Content-Type", "application/json");
  auto r = test_support::http_request(port(), methode, cible, entetes, corps);
  return {r.status, std::move(r.body), r.header("allow"), r.header("content-type")};
}

std::int64_t Serveur::creer_tournoi(std::string_view corps) {
  return id_cree(post("/api/tournois", corps), "création du tournoi");
}

std::int64_t Serveur::inscrire(std::int64_t tournoi, std::string_view nom) {
  json::Value corps{{"nom", std::string(nom)}};
  return id_cree(post(fmt::format("/api/tournois/{}/equipes", tournoi), json::dump(corps)),
                 "inscription");
}

std::int64_t Serveur::ajouter_joueur(std::int64_t equipe, std::string_view prenom,
                                     std::string_view nom) {
  json::Value corps{{"prenom", std::string(prenom)}, {"nom", std::string(nom)}};
  return id_cree(post(fmt::format("/api/equipes/{}/joueurs", equipe), json::dump(corps)),
                 "ajout de joueur");
}

std::vector<std::int64_t> Serveur::inscrire_equipes(std::int64_t tournoi, int n) {
  std::vector<std::int64_t> ids;
  // Names are zero-padded to two digits, e.g. i = 3 gives "Equipe 03".
  for (int i = 1; i <= n; ++i) ids.push_back(inscrire(tournoi, fmt::format("Equipe {:02}", i)));
  return ids;
}

void Serveur::archiver(std::int64_t tournoi) {
  // Four teams are registered before the tournament is started; each PUT step must answer 200 or
  // this throws.
  inscrire_equipes(tournoi, 4);
  for (const char* etape : {"demarrer", "cloturer"}) {
    const Reponse r = put(fmt::format("/api/tournois/{}/{}", tournoi, etape));
    if (r.status != 200)
      throw std::runtime_error(fmt::format("{} : {} {}", etape, r.status, r.body));
  }
}

std::vector<std::string> Serveur::lignes() const {
  return test_support::plain_lines(server_->process().out());
}

std::vector<std::string> Serveur::lignes_avec(std::string_view texte, std::size_t au_moins) const {
  // With au_moins 0 the lines are read at once, without waiting.
  if (au_moins > 0) attendre_console(texte, au_moins);
  std::vector<std::string> trouvees;
  for (auto& l : lignes()) {
    if (l.find(texte) != std::string::npos) trouvees.push_back(std::move(l));
  }
  return trouvees;
}

bool Serveur::attendre_console(std::string_view texte, std::size_t fois) const {
  // 1500 polls of 20 ms each bound the wait at about 30 seconds. Each poll strips colours from the
  // whole output and counts the text again.
  for (int i = 0; i < 1500; ++i) {
    if (occurrences(test_support::strip_ansi(server_->process().out()), texte) >= fois) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

sql::Pool& Serveur::base() {
  // Opened on the first call; later calls return the same pool.
  if (!base_) base_ = db::init_database((dir_ / "data/tournoi.db").string());
  return *base_;
}

struct Ecoute::Impl {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
};

Ecoute::Ecoute(Serveur& serveur) : impl_(std::make_unique<Impl>()) {
  constexpr std::string_view kConnecte =
      "korvane::api::websocket: Nouveau client WebSocket connecté";
  // Counts the connection lines already logged, so that earlier clients cannot satisfy the wait
  // below.
  const std::size_t avant = serveur.lignes_avec(kConnecte, 0).size();
  impl_->ws.next_layer().connect({asio::ip::address_v4::loopback(), serveur.port()});
  impl_->ws.handshake("127.0.0.1", "/ws");
  // The server subscribes its client task just before this line: later events reach us.
  if (!serveur.attendre_console(kConnecte, avant + 1)) {
    throw std::runtime_error("le client WebSocket n'a pas été abonné");
  }
}

Ecoute::~Ecoute() {
  beast::error_code ec;
  impl_->ws.next_layer().socket().close(ec);
}

std::optional<std::string> Ecoute::suivant(std::chrono::milliseconds attente) {
  beast::flat_buffer tampon;
  bool recu = false;
  beast::error_code erreur;
  impl_->ws.async_read(tampon, [&](beast::error_code ec, std::size_t) {
    recu = true;
    erreur = ec;
  });
  // restart is needed because the previous run left the io_context stopped.
  impl_->io.restart();
  impl_->io.run_for(attente);
  if (!recu) {
    // On timeout the read is cancelled and the context is run to completion, so the handler, which
    // writes to this function's locals, runs before they go out of scope.
    impl_->ws.next_layer().cancel();
    impl_->io.restart();
    impl_->io.run();
    return std::nullopt;
  }
  // A read error also returns nothing.
  if (erreur) return std::nullopt;
  return beast::buffers_to_string(tampon.data());
}

}  // namespace tournoi_test
