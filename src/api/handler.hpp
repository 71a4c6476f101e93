#pragma once

// The handler frame: how every REST handler is mounted on the router.
//
// For one request the frame copies the shared state, extracts the path integer and the JSON
// payload in that order (answering a malformed request itself, in plain text, before anything
// else runs), opens the handler's INFO span (fields `id`, `payload`, then the entity id field),
// runs the logic inside it to the end, closes the span and only then turns the result into the
// answer: one of the success forms below, or the error's own JSON answer.
//
// The logic runs synchronously on the blocking pool and always to completion, even when the
// client hangs up: a change stopped half-way would be worse than an answer nobody reads.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "api/app_state.hpp"
#include "http/extract.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "json/payload_reader.hpp"
#include "json/writer.hpp"
#include "logging/logging.hpp"
#include "models/app_error.hpp"
#include "models/response.hpp"

namespace api {

// A bare status with an empty body (204 for a deletion or the log relay).
struct Statut {
  unsigned code;
};

// The success forms of a handler's logic:
// - json::Value: 200, the value written compactly with its keys in byte order;
// - (status, json::Value): the paired status (201 for a creation), same body;
// - models::JsonResponse: an entity written directly (`X::into_response(status)`), keys in
//   field order, with its status;
// - Statut: that status, empty body.
using Succes =
    std::variant<json::Value, std::pair<unsigned, json::Value>, models::JsonResponse, Statut>;

namespace handler {

// What the frame needs to know about one handler.
struct Descripteur {
  std::string_view nom;                // the handler's name, also the span's name
  std::string_view cible;              // the handler module's target: "korvane::api::tournois"
  std::string_view champ_entite = {};  // second name of the path integer: "tournoi_id"
  bool span = true;                    // false: the logic runs in whatever span is current
};

// The answer of a success value, or of an error.
http::Response repondre(Succes succes);
http::Response repondre(const models::AppError& erreur);

// Runs `logique` inside the handler span (when there is one and the filter enables it) and
// converts its result once the span is closed. `champs` records the span's fields; it is
// called only for a span that exists, so nothing is formatted for a disabled one.
http::Response executer(const Descripteur& d, const std::function<void(logging::Span&)>& champs,
                        const std::function<Succes()>& logique);

namespace detail {

template <class P>
std::variant<P, http::Response> lire_payload(const http::Request& requete) {
  if (auto refus = http::extract::json_body_checks(requete)) return std::move(*refus);
  try {
    return json::decode<P>(requete.body);
  } catch (const json::PayloadError& e) {
    return http::extract::reject(
        e.status(), e.body(),
        e.kind == json::PayloadError::Kind::Data ? "json data" : "json syntax");
  }
}

template <class P>
void champ_payload(logging::Span& span, const P& payload) {
  if constexpr (requires { payload.debug(); }) {
    span.record("payload", logging::display(payload.debug()));
  }
}

inline void champs_id(logging::Span& span, std::string_view champ_entite, std::int64_t id) {
  span.record("id", logging::display(std::to_string(id)));
  if (!champ_entite.empty()) span.record(champ_entite, id);
}

}  // namespace detail

// A handler of the state alone.
inline http::Router::Handler sans_entree(Descripteur d, AppState state,
                                         std::function<Succes(AppState)> logique) {
  return [d, state = std::move(state), logique = std::move(logique)](http::Request&) {
    AppState copie = state;
    return executer(
        d, [](logging::Span&) {}, [&] { return logique(std::move(copie)); });
  };
}

// A handler of the state and the path integer.
inline http::Router::Handler avec_id(Descripteur d, AppState state,
                                     std::function<Succes(AppState, std::int64_t)> logique) {
  return [d, state = std::move(state), logique = std::move(logique)](http::Request& requete) {
    AppState copie = state;
    auto id = http::extract::path_integer(requete);
    if (auto* refus = std::get_if<http::Response>(&id)) return std::move(*refus);
    const std::int64_t valeur = std::get<std::int64_t>(id);
    return executer(
        d, [&](logging::Span& span) { detail::champs_id(span, d.champ_entite, valeur); },
        [&] { return logique(std::move(copie), valeur); });
  };
}

// A handler of the state and a JSON payload.
template <class P>
http::Router::Handler avec_payload(Descripteur d, AppState state,
                                   std::function<Succes(AppState, P)> logique) {
  return [d, state = std::move(state), logique = std::move(logique)](http::Request& requete) {
    AppState copie = state;
    auto payload = detail::lire_payload<P>(requete);
    if (auto* refus = std::get_if<http::Response>(&payload)) return std::move(*refus);
    P& valeur = std::get<P>(payload);
    return executer(
        d, [&](logging::Span& span) { detail::champ_payload(span, valeur); },
        [&] { return logique(std::move(copie), std::move(valeur)); });
  };
}

// A handler of the state, the path integer and a JSON payload. The path integer is judged
// before the body is looked at.
template <class P>
http::Router::Handler avec_id_payload(Descripteur d, AppState state,
                                      std::function<Succes(AppState, std::int64_t, P)> logique) {
  return [d, state = std::move(state), logique = std::move(logique)](http::Request& requete) {
    AppState copie = state;
    auto id = http::extract::path_integer(requete);
    if (auto* refus = std::get_if<http::Response>(&id)) return std::move(*refus);
    const std::int64_t valeur_id = std::get<std::int64_t>(id);
    auto payload = detail::lire_payload<P>(requete);
    if (auto* refus = std::get_if<http::Response>(&payload)) return std::move(*refus);
    P& valeur = std::get<P>(payload);
    return executer(
        d,
        [&](logging::Span& span) {
          span.record("id", logging::display(std::to_string(valeur_id)));
          detail::champ_payload(span, valeur);
          if (!d.champ_entite.empty()) span.record(d.champ_entite, valeur_id);
        },
        [&] { return logique(std::move(copie), valeur_id, std::move(valeur)); });
  };
}

}  // namespace handler
}  // namespace api
