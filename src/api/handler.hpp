#pragma once

// The handler frame: how every REST handler is mounted on the router.
//
// A handler's logic is a plain function of the shared state and, where its route has them, the
// path integer and the JSON payload, in that order:
//
//   Reply get_tournoi(AppState state, std::int64_t id);
//   Reply creer_tournoi(AppState state, models::payloads::NouveauTournoi payload);
//   Reply inscrire_equipe(AppState state, std::int64_t id, models::payloads::NouvelleEquipe p);
//
// handler::bind deduces which inputs the logic takes. For one request the frame copies the
// shared state, extracts the path integer and the JSON payload in that order (answering a
// malformed request itself, in plain text, before anything else runs), opens the handler's INFO
// span (fields `id`, `payload`, then the entity id field), runs the logic inside it to the end,
// closes the span and only then turns the result into the answer: one of the reply forms below,
// or the error's own JSON answer. Every failure gets a JSON answer: an AppError its own, a
// failure of the SQL layer DatabaseError, anything else InternalError (logged at ERROR inside
// the handler's span).
//
// The logic runs synchronously on the blocking pool and always to completion, even when the
// client hangs up: a change stopped half-way would be worse than an answer nobody reads.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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
struct EmptyReply {
  unsigned status;
};

// The success forms of a handler's logic:
// - json::Value: 200, the value written compactly with its keys in byte order;
// - (status, json::Value): the paired status (201 for a creation), same body;
// - models::JsonResponse: an entity written directly (`X::into_response(status)`), keys in
//   field order, with its status;
// - EmptyReply: that status, empty body.
using Reply =
    std::variant<json::Value, std::pair<unsigned, json::Value>, models::JsonResponse, EmptyReply>;

namespace handler {

// What the frame needs to know about one handler.
struct Descriptor {
  std::string_view name;               // the handler's name, also the span's name
  std::string_view target;             // the handler module's target: "korvane::api::tournois"
  std::string_view entity_field = {};  // second name of the path integer: "tournoi_id"
  bool span = true;                    // false: the logic runs in whatever span is current
};

// The reply with any JSON value of it written out to its text (a models::JsonResponse); throws
// what writing throws.
Reply written(Reply reply);

// The answer of a success value, or of an error.
http::Response respond(Reply reply);
http::Response respond(const models::AppError& error);

// Runs `logic` inside the handler span (when there is one and the filter enables it) and
// converts its result once the span is closed. `fields` records the span's fields; it is
// called only for a span that exists, so nothing is formatted for a disabled one.
http::Response run(const Descriptor& d, const std::function<void(logging::Span&)>& fields,
                   const std::function<Reply()>& logic);

namespace detail {

template <class P>
std::variant<P, http::Response> read_payload(const http::Request& request) {
  if (auto refusal = http::extract::json_body_checks(request)) return std::move(*refusal);
  try {
    return json::decode<P>(request.body);
  } catch (const json::PayloadError& e) {
    return http::extract::reject(
        e.status(), e.body(),
        e.kind == json::PayloadError::Kind::Data ? "json data" : "json syntax");
  }
}

template <class P>
void record_payload(logging::Span& span, const P& payload) {
  if constexpr (requires { payload.debug(); }) {
    span.record("payload", logging::display(payload.debug()));
  }
}

void record_id(logging::Span& span, std::int64_t id);
void record_entity(logging::Span& span, std::string_view entity_field, std::int64_t id);

// What a logic function takes after the state: nothing, the path integer, a payload, or both.
template <class... Args>
struct Inputs {
  static constexpr std::size_t count = sizeof...(Args);
  template <std::size_t I>
  using At = std::remove_cvref_t<std::tuple_element_t<I, std::tuple<Args..., void, void>>>;
  static constexpr bool takes_id = count >= 1 && std::is_same_v<At<0>, std::int64_t>;
  static constexpr bool takes_payload = count == (takes_id ? 2 : 1);
  static_assert(count <= 2, "a handler takes at most the path integer and a payload");
  static_assert(count < 2 || takes_id, "the path integer comes before the payload");
};

// The inputs of a function pointer or of a lambda's call operator whose first parameter is the
// state and whose result is a Reply.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class... A>
struct Signature<Reply (*)(AppState, A...)> {
  using In = Inputs<A...>;
};
template <class C, class... A>
struct Signature<Reply (C::*)(AppState, A...) const> {
  using In = Inputs<A...>;
};

}  // namespace detail

// Records nothing beyond the frame's own span fields.
struct NoFields {
  template <class P>
  void operator()(logging::Span&, const P&) const {}
};

// Mounts `logic`, a function (or lambda) Reply(AppState), Reply(AppState, std::int64_t),
// Reply(AppState, Payload) or Reply(AppState, std::int64_t, Payload). The path integer is judged
// before the body is looked at. `payload_fields(span, payload)` records the span fields that a
// handler draws from its payload, after `payload` and before the entity field.
template <class F, class X = NoFields>
http::Router::Handler bind(Descriptor d, AppState state, F logic, X payload_fields = {}) {
  using In = typename detail::Signature<std::decay_t<F>>::In;
  // Routes are shared by every connection: the logic is called as const, from many threads.
  return [d, state = std::move(state), logic = std::move(logic),
          payload_fields = std::move(payload_fields)](http::Request& request) -> http::Response {
    AppState copy = state;
    std::int64_t id = 0;
    if constexpr (In::takes_id) {
      auto extracted = http::extract::path_integer(request);
      if (auto* refusal = std::get_if<http::Response>(&extracted)) return std::move(*refusal);
      id = std::get<std::int64_t>(extracted);
    }
    if constexpr (In::takes_payload) {
      using P = typename In::template At<In::count - 1>;
      auto read = detail::read_payload<P>(request);
      if (auto* refusal = std::get_if<http::Response>(&read)) return std::move(*refusal);
      P& payload = std::get<P>(read);
      return run(
          d,
          [&](logging::Span& span) {
            if constexpr (In::takes_id) detail::record_id(span, id);
            detail::record_payload(span, payload);
            payload_fields(span, std::as_const(payload));
            if constexpr (In::takes_id) detail::record_entity(span, d.entity_field, id);
          },
          [&]() -> Reply {
            if constexpr (In::takes_id) {
              return logic(std::move(copy), id, std::move(payload));
            } else {
              return logic(std::move(copy), std::move(payload));
            }
          });
    } else if constexpr (In::takes_id) {
      return run(
          d,
          [&](logging::Span& span) {
            detail::record_id(span, id);
            detail::record_entity(span, d.entity_field, id);
          },
          [&]() -> Reply { return logic(std::move(copy), id); });
    } else {
      return run(
          d, [](logging::Span&) {}, [&]() -> Reply { return logic(std::move(copy)); });
    }
  };
}

}  // namespace handler
}  // namespace api
