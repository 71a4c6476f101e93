/*
 * Drives the tournament server's HTTP API for the tests. Every call goes through the virtual
 * appel: get, post, put and del only fix the method, and exiger demands a status and returns the
 * parsed body. The tournament helpers chain these calls in the order the endpoints need: create,
 * register teams, start, then open rounds or close. ClientApi implements appel over one HTTP
 * client that is opened on first use and dropped after a failure, and the free functions build the
 * exact refusal and event texts the server is expected to send.
 */
#include "support/api.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "support/wait.hpp"

namespace test_support {

std::string nom_equipe(int i) {
  // Indexes 0 to 25 give the letters A to Z. From 26 on, the name counts from one and pads to
  // three digits, so 26 gives "Équipe 027".
  if (i < 26) return std::string(1, static_cast<char>('A' + i));
  return fmt::format("Équipe {:03}", i + 1);
}

nlohmann::json Api::exiger(unsigned attendu, std::string_view methode, std::string_view cible,
                           std::string_view corps) {
  HttpResponse r = appel(methode, cible, corps);
  // The message carries the method, the target, the received and expected statuses, and the body,
  // so a failing test shows what the server answered.
  if (r.status != attendu) {
    throw std::runtime_error(
        fmt::format("{} {}: {} instead of {} ({})", methode, cible, r.status, attendu, r.body));
  }
  return std::move(r.json());
}

HttpResponse Api::score(std::int64_t match, std::int64_t s1, std::int64_t s2) {
  // The doubled braces are fmt escapes for the JSON object's own braces.
  return put(fmt::format("/api/matchs/{}/score", match),
             fmt::format(R"({{"score_equipe_1":{},"score_equipe_2":{}}})", s1, s2));
}

RondeOuverte ronde_generee(const nlohmann::json& reponse) {
  RondeOuverte r;
  r.id = reponse.at("ronde").at("id").get<std::int64_t>();
  r.numero = reponse.at("ronde").at("numero").get<std::int32_t>();
  for (const auto& m : reponse.at("matchs")) {
    const auto id = m.at("id").get<std::int64_t>();
    // A match with no second team is the round's bye and is kept apart from the played matches.
    if (m.at("id_equipe_2").is_null()) {
      r.bye = id;
    } else {
      r.matchs.push_back(id);
    }
  }
  return r;
}

std::int64_t Api::creer_tournoi(std::string_view corps) {
  return exiger(201, "POST", "/api/tournois", corps).at("id").get<std::int64_t>();
}

std::int64_t Api::inscrire(std::int64_t tournoi, std::string_view nom) {
  return exiger(201, "POST", fmt::format("/api/tournois/{}/equipes", tournoi),
                json::dump(json::Value{{"nom", std::string(nom)}}))
      .at("id")
      .get<std::int64_t>();
}

std::int64_t Api::ajouter_joueur(std::int64_t equipe, std::string_view prenom,
                                 std::string_view nom) {
  return exiger(201, "POST", fmt::format("/api/equipes/{}/joueurs", equipe),
                json::dump(json::Value{{"prenom", std::string(prenom)}, {"nom", std::string(nom)}}))
      .at("id")
      .get<std::int64_t>();
}

std::vector<std::int64_t> Api::inscrire_equipes(std::int64_t tournoi, int n) {
  std::vector<std::int64_t> ids;
  // Names count from 1 with two digits, "Equipe 01" onward, which differs from nom_equipe.
  for (int i = 1; i <= n; ++i) ids.push_back(inscrire(tournoi, fmt::format("Equipe {:02}", i)));
  return ids;
}

void Api::archiver(std::int64_t tournoi) {
  // Four teams are registered first because starting needs that many.
  inscrire_equipes(tournoi, 4);
  exiger(200, "PUT", fmt::format("/api/tournois/{}/demarrer", tournoi));
  cloturer_tournoi(tournoi);
}

Tournoi Api::tournoi(const OptionsTournoi& o) {
  json::Value corps = {{"nom", "Tournoi d'essai"},
                       {"nb_terrains", o.nb_terrains},
                       {"points_victoire", o.points_victoire},
                       {"points_defaite", o.points_defaite},
                       {"points_bye", o.points_bye}};
  // The field is left out of the body when unset, so the server fixes the round count at start.
  if (o.nb_rondes) corps["nb_rondes"] = *o.nb_rondes;
  Tournoi t;
  t.id = creer_tournoi(json::dump(corps));
  for (std::int32_t i = 0; i < o.nb_equipes; ++i)
    t.equipes.push_back(inscrire(t.id, nom_equipe(i)));
  // Any status other than "inscription" starts the tournament, and "archive" also closes it after
  // starting.
  if (o.statut != "inscription") {
    exiger(200, "PUT", fmt::format("/api/tournois/{}/demarrer", t.id));
  }
  if (o.statut == "archive") cloturer_tournoi(t.id);
  return t;
}

void Api::cloturer_tournoi(std::int64_t id) {
  exiger(200, "PUT", fmt::format("/api/tournois/{}/cloturer", id));
}

TournoiLance Api::lancer_tournoi(const OptionsTournoi& options) {
  OptionsTournoi o = options;
  o.statut = "en_cours";
  TournoiLance t;
  // The Tournoi part of t is filled from tournoi(), and nb_rondes is then read back because the
  // server may have fixed it at start.
  static_cast<Tournoi&>(t) = tournoi(o);
  t.nb_rondes =
      exiger(200, "GET", fmt::format("/api/tournois/{}", t.id)).at("nb_rondes").get<std::int32_t>();
  auto ronde = ouvrir_ronde_suivante(t.id);
  if (!ronde) throw std::runtime_error("the first round could not be opened");
  t.ronde = std::move(*ronde);
  return t;
}

std::optional<RondeOuverte> Api::ouvrir_ronde_suivante(std::int64_t tournoi) {
  HttpResponse g = post(fmt::format("/api/tournois/{}/rondes/suivante", tournoi));
  // Generation must answer 201 and the start must answer 200. If the start fails, nullopt is
  // returned even though the round was already generated.
  if (g.status != 201) return std::nullopt;
  RondeOuverte r = ronde_generee(g.json());
  if (put(fmt::format("/api/rondes/{}/demarrer", r.id)).status != 200) return std::nullopt;
  return r;
}

ClientApi::ClientApi(std::uint16_t port) : port_(port) {}

ClientApi::~ClientApi() = default;

HttpResponse ClientApi::appel(std::string_view methode, std::string_view cible,
                              std::string_view corps) {
  Headers entetes;
  // Content-Type is sent only when there is a body.
  if (!corps.empty()) entetes.emplace_back("Content-Type", "application/json");
  HttpResponse r;
  try {
    // The client is opened on first use or after being dropped, so one connection serves every
    // call until it breaks or the server asks to close it.
    if (!http_) http_ = std::make_unique<HttpClient>(port_);
    r = http_->request(methode, cible, entetes, corps);
    // When the server says it will close the connection, dropping the client makes the next call
    // open a fresh one.
    if (r.header("connection") == "close") http_.reset();
  } catch (const WaitExpired&) {
    // No answer in time is no answer at all: the test ends here rather than wait again.
    http_.reset();
    throw;
  } catch (const std::exception& e) {
    // Connection refused, reset or closed mid-answer: the next call opens a new one.
    http_.reset();
    // Any other failure becomes a default response whose body is the error text, instead of an
    // exception.
    r = HttpResponse{};
    r.body = e.what();
  }
  return r;
}

std::string erreur(std::string_view type, std::string_view message) {
  // Both strings pass through json::quote, so quotes and special characters come out escaped as
  // JSON strings.
  return fmt::format(R"({{"error":{},"message":{}}})", json::quote(type), json::quote(message));
}
std::string requete_invalide(std::string_view texte) {
  return erreur("BadRequest", fmt::format("Requête invalide : {}", texte));
}
std::string non_trouve(std::string_view texte) {
  return erreur("NotFound", fmt::format("Ressource non trouvée : {}", texte));
}
std::string non_autorise(std::string_view texte) {
  return erreur("UnprocessableEntity", fmt::format("Opération non autorisée : {}", texte));
}
std::string conflit(std::string_view texte) {
  return erreur("Conflict", fmt::format("Conflit : {}", texte));
}

std::string evenement(std::string_view type, const nlohmann::json& data) {
  // The expected text is the event as /ws sends it, with the payload under data and the kind under
  // type.
  json::Value e = json::Value::object();
  e["data"] = data;
  e["type"] = std::string(type);
  return json::dump(e);
}

std::string evenement(std::string_view type, std::int64_t tournoi) {
  return evenement(type, json::Value{{"tournoi_id", tournoi}});
}

}  // namespace test_support
