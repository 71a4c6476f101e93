// The handler frame driven directly: a test route per input form, the refusal table, the
// answer forms, and the handler span seen through a capturing log layer.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "api/handler.hpp"
#include "logging/pipeline.hpp"
#include "logging/request_trace.hpp"
#include "models/payloads.hpp"
#include "sql/error.hpp"
#include "support/log_capture.hpp"

namespace {

using api::AppState;
using api::Reply;
using models::payloads::NouvelleEquipe;

// Keeps every line the pipeline writes, without colour.
using Capture = logging_test::CaptureLayer;

// Installs a global pipeline holding one filter parsed from `filtre` and a single capture layer,
// and returns that layer so the test can read what was written. The pipeline is process-wide
// state, which is why each test calls `logging::uninstall` before it ends.
std::shared_ptr<Capture> installer(std::string_view filtre) {
  auto capture = std::make_shared<Capture>();
  logging::Pipeline p;
  p.filter = logging::Filter::parse(filtre);
  p.layers.push_back(capture);
  logging::install(std::move(p));
  return capture;
}

// Builds a request for a fixed path whose `path_params` are set directly, as the router would
// after matching. The Content-Type header is added only when `type` holds a value, so passing
// `std::nullopt` gives a request with no such header.
http::Request requete(std::string method, std::vector<std::string> params, std::string body = {},
                      std::optional<std::string> type = "application/json") {
  http::Request r;
  r.method = std::move(method);
  r.target = r.path = "/api/essai";
  r.version = "HTTP/1.1";
  if (type) r.headers.emplace_back("Content-Type", *type);
  r.path_params = std::move(params);
  r.body = std::move(body);
  return r;
}

// `entity_field` names an extra span field that carries the path id: with id 7 the span shows
// tournoi_id=7.
const api::handler::Descriptor kDesc{
    .name = "inscrire_equipe", .target = "korvane::api::tournois", .entity_field = "tournoi_id"};

// Counts how many times the logic ran and keeps the last id and name it got, so the refusal test
// can prove the logic was never reached.
struct Appels {
  int n = 0;
  std::int64_t id = 0;
  std::string nom;
};

// `appels` is captured by reference, so it must outlive the returned handler. The logic writes one
// INFO line, and the span tests read which spans enclose it.
http::Router::Handler route_id_payload(Appels& appels) {
  return api::handler::bind(
      kDesc, AppState{}, [&appels](AppState, std::int64_t id, NouvelleEquipe p) -> Reply {
        ++appels.n;
        appels.id = id;
        appels.nom = p.nom;
        KV_INFO("korvane::api::tournois", "dans la logique");
        return std::pair<unsigned, json::Value>{201, json::Value{{"nom", p.nom}, {"id", id}}};
      });
}

// Accepted: one optional leading sign, then decimal digits (leading zeros allowed), within the
// int64 range at both ends. "9223372036854775808" is max + 1 and is refused. Blanks, a second
// sign, a decimal point, hex and percent-encoding are all refused; "%37" is not decoded.
TEST(Frame, PathIntegerParsing) {
  struct Case {
    std::string texte;
    std::optional<std::int64_t> valeur;
  };
  const Case cases[] = {
      {"7", 7},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"%37", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(http::extract::parse_i64(c.texte), c.valeur);
  }
}

// The media type is compared without regard to case, and must be application/json or an
// application subtype ending in "+json". Parameters after ';' must be well-formed name=value
// pairs, quoted values allowed. Text after the type without ';', a parameter without '=', control
// bytes and non-ASCII bytes all refuse the type.
TEST(Frame, JsonContentTypes) {
  struct Case {
    const char* valeur;
    bool json;
  };
  const Case cases[] = {
      {"application/json", true},
      {"Application/JSON", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=\"utf-8\"", true},
      {"application/problem+json", true},
      {"application/vnd.api+JSON; q=1", true},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/x-www-form-urlencoded", false},
      {"text/plain", false},
      {"application", false},
      {"application/", false},
      {"json", false},
      {"", false},
      {"application/json garbage", false},
      {"application/json; charset", false},
      {"application/json\x01", false},
      {"application/json; charset=\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.valeur);
    EXPECT_EQ(http::extract::is_json_content_type(c.valeur), c.json);
  }
}

// The rows pin the order of the checks: path integer, then Content-Type, then body size, then body
// read, then JSON syntax, then JSON data. "bad path and bad body" is refused on the path even with
// no type and a broken body. "content type before size" gets 415 rather than 413.
TEST(Frame, RefusalsComeInStepOrderAndTheLogicIsNotCalled) {
  auto capture = installer("trace");
  Appels appels;
  auto route = route_id_payload(appels);
  const std::string equipe = R"({"nom":"Les Aigles"})";
  struct Case {
    const char* nom;
    http::Request req;
    unsigned status;
    std::string corps;
    std::string genre;
  };
  auto trop = requete("POST", {"7"});
  // Marks the body as over the limit without building a large body.
  trop.body_too_large = true;
  auto coupe = requete("POST", {"7"}, "{");
  // Marks the body read as failed; this text is echoed after the "Failed to buffer" prefix.
  coupe.body_error = "connection reset";
  auto trop_sans_type = requete("POST", {"7"}, "", std::nullopt);
  trop_sans_type.body_too_large = true;
  Case cases[] = {
      {"letters", requete("POST", {"abc"}, equipe), 400,
       "Invalid URL: Cannot parse `abc` to a `i64`", "path integer"},
      {"beyond 64 bits", requete("POST", {"9223372036854775808"}, equipe), 400,
       "Invalid URL: Cannot parse `9223372036854775808` to a `i64`", "path integer"},
      {"bad path and bad body", requete("POST", {"x1"}, "{", std::nullopt), 400,
       "Invalid URL: Cannot parse `x1` to a `i64`", "path integer"},
      {"no content type", requete("POST", {"7"}, equipe, std::nullopt), 415,
       "Expected request with `Content-Type: application/json`", "missing json content type"},
      {"text content type", requete("POST", {"7"}, equipe, "text/plain"), 415,
       "Expected request with `Content-Type: application/json`", "missing json content type"},
      {"content type before size", trop_sans_type, 415,
       "Expected request with `Content-Type: application/json`", "missing json content type"},
      {"too large", trop, 413, "Failed to buffer the request body: length limit exceeded",
       "length limit exceeded"},
      {"read failure", coupe, 400, "Failed to buffer the request body: connection reset",
       "failed to buffer body"},
      {"not json", requete("POST", {"7"}, "<nom>"), 400,
       "Failed to parse the request body as JSON: expected value at line 1 column 1",
       "json syntax"},
      {"missing field", requete("POST", {"7"}, "{}"), 422,
       "Failed to deserialize the JSON body into the target type: missing field `nom` at line "
       "1 column 2",
       "json data"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.nom);
    // The count taken before the call lets the test demand exactly one new line for each refusal.
    const auto avant = capture->lines().size();
    auto rep = route(c.req);
    EXPECT_EQ(rep.status, c.status);
    EXPECT_EQ(rep.body, c.corps);
    EXPECT_EQ(rep.header("content-type"), "text/plain; charset=utf-8");
    // The only trace of a refusal is the router's TRACE note: status, body and kind.
    const auto lignes = capture->lines();
    ASSERT_EQ(lignes.size(), avant + 1);
    // Only the end of the line is compared; its start, written by the pipeline, is left out.
    const std::string attendu =
        " TRACE http::rejection: rejecting request status=" + std::to_string(c.status) +
        " body=\"" + c.corps + "\" rejection_type=\"" + c.genre + "\"\n";
    EXPECT_TRUE(lignes.back().ends_with(attendu)) << lignes.back();
  }
  EXPECT_EQ(appels.n, 0);
  logging::uninstall();

  // The frame itself writes no line when it refuses: with the system's own targets at
  // their most verbose and the router's notes hidden, nothing appears.
  capture = installer("korvane=trace");
  // The same requests are sent again; each case's request object is reused as it stands.
  for (auto& c : cases) route(c.req);
  EXPECT_TRUE(capture->lines().empty());
  EXPECT_EQ(appels.n, 0);
  logging::uninstall();
}

// "+7" reaches the logic as 7, while the request span keeps the raw "+7" in its uri. The payload
// is logged as parsed, with its leading spaces, which shows the frame does no trimming.
TEST(Frame, SignedIdsReachTheLogicAndTheSpanRecordsThePayloadAsReceived) {
  auto capture = installer("trace");
  Appels appels;
  auto route = route_id_payload(appels);
  auto span =
      logging::request_trace::make_request_span("POST", "/api/tournois/+7/equipes", "HTTP/1.1");
  http::Response rep;
  {
    auto entre = span.enter();
    auto req = requete("POST", {"+7"}, R"({"nom":"  Les Aigles"})");
    rep = route(req);
  }
  EXPECT_EQ(appels.n, 1);
  EXPECT_EQ(appels.id, 7);
  EXPECT_EQ(appels.nom, "  Les Aigles");
  EXPECT_EQ(rep.status, 201u);
  // "id" comes before "nom" even though the logic built them the other way round, because keys are
  // written in byte order.
  EXPECT_EQ(rep.body, R"({"id":7,"nom":"  Les Aigles"})");
  EXPECT_EQ(rep.header("content-type"), "application/json");

  auto lignes = capture->lines();
  // The logic's INFO line is the only line written on the success path, even at trace level.
  ASSERT_EQ(lignes.size(), 1u);
  const std::string& l = lignes[0];
  const auto span_requete = l.find("request{method=POST uri=/api/tournois/+7/equipes");
  const auto span_handler = l.find(
      "inscrire_equipe{id=7 payload=NouvelleEquipe { nom: \"  Les Aigles\" } "
      "tournoi_id=7}");
  ASSERT_NE(span_requete, std::string::npos) << l;
  ASSERT_NE(span_handler, std::string::npos) << l;
  EXPECT_LT(span_requete, span_handler) << "the handler span is the request span's child";
  EXPECT_NE(l.find("korvane::api::tournois: dans la logique"), std::string::npos) << l;

  // This call runs outside any request span; it checks a negative id in the handler span and in
  // the entity field.
  auto moins = requete("POST", {"-3"}, R"({"nom":"x"})");
  route(moins);
  EXPECT_EQ(appels.id, -3);
  EXPECT_NE(capture->lines().back().find(
                "inscrire_equipe{id=-3 payload=NouvelleEquipe { nom: \"x\" } tournoi_id=-3}"),
            std::string::npos)
      << capture->lines().back();
  logging::uninstall();
}

// The extra argument to `bind` is a recorder that gets the span and the parsed payload. Its fields
// land after `payload` and before the entity field. `logging::display` writes the value without
// quotes, so " x " shows as "nom= x " with its spaces kept.
TEST(Frame, PayloadFieldsComeAfterThePayloadAndBeforeTheEntity) {
  auto capture = installer("trace");
  auto route = api::handler::bind(
      kDesc, AppState{},
      [](AppState, std::int64_t, NouvelleEquipe) -> Reply {
        KV_INFO("korvane::api::tournois", "ici");
        return api::EmptyReply{204};
      },
      [](logging::Span& span, const NouvelleEquipe& p) {
        span.record("nom", logging::display(p.nom));
      });
  auto req = requete("POST", {"7"}, R"({"nom":" x "})");
  EXPECT_EQ(route(req).status, 204u);
  ASSERT_EQ(capture->lines().size(), 1u);
  EXPECT_NE(capture->lines()[0].find("inscrire_equipe{id=7 payload=NouvelleEquipe { nom: \" x \" } "
                                     "nom= x  tournoi_id=7}: korvane::api::tournois: ici"),
            std::string::npos)
      << capture->lines()[0];
  logging::uninstall();
}

// At warn, both the handler span and the logic's INFO line are filtered out, yet the status, body
// and the call to the logic are unchanged.
TEST(Frame, WithTheSystemTargetsAtWarnThereIsNoSpanAndTheAnswerIsTheSame) {
  auto capture = installer("korvane=warn");
  Appels appels;
  auto route = route_id_payload(appels);
  auto req = requete("POST", {"7"}, R"({"nom":"x"})");
  auto rep = route(req);
  EXPECT_EQ(rep.status, 201u);
  EXPECT_EQ(rep.body, R"({"id":7,"nom":"x"})");
  EXPECT_EQ(appels.n, 1);
  EXPECT_TRUE(capture->lines().empty());
  logging::uninstall();
}

// With `.span = false` no handler span is opened, so the logic's WARN line is prefixed only by the
// request span. The logic takes only AppState, so the empty params and body are never parsed.
TEST(Frame, HandlerWithoutSpanRunsInTheCurrentSpan) {
  auto capture = installer("trace");
  auto route = api::handler::bind({.name = "sans", .target = "korvane::api::logs", .span = false},
                                  AppState{}, [](AppState) -> Reply {
                                    KV_WARN("korvane::api::logs", "ici");
                                    return api::EmptyReply{204};
                                  });
  auto span = logging::request_trace::make_request_span("POST", "/api/logs", "HTTP/1.1");
  http::Response rep;
  {
    auto entre = span.enter();
    auto req = requete("POST", {});
    rep = route(req);
  }
  EXPECT_EQ(rep.status, 204u);
  EXPECT_TRUE(rep.body.empty());
  // A bare status reply carries neither a body nor a Content-Type.
  EXPECT_FALSE(rep.header("content-type").has_value());
  auto lignes = capture->lines();
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_NE(lignes[0].find("request{method=POST uri=/api/logs version=HTTP/1.1}: "
                           "korvane::api::logs: ici"),
            std::string::npos)
      << lignes[0];
  logging::uninstall();
}

// Maps each Reply form and each kind of throw to a status, body and type. A `json::Value` is
// written with keys in byte order, so "Z" (0x5A) comes before "equipes". A paired status sets the
// code. A `JsonResponse` body passes through as given. `AppError`, `sql::Error`, any other
// `std::exception` and a non-exception throw become the JSON error bodies shown.
TEST(Frame, AnswerForms) {
  struct Case {
    const char* nom;
    std::function<Reply()> logique;
    unsigned status;
    std::string corps;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {"value in byte order",
       [] {
         return Reply{json::Value{{"total", 2}, {"equipes", json::Value::array()}, {"Z", 1}}};
       },
       200, R"({"Z":1,"equipes":[],"total":2})", "application/json"},
      {"paired status",
       [] {
         return Reply{std::pair<unsigned, json::Value>{201, {{"b", 1}, {"a", nullptr}}}};
       },
       201, R"({"a":null,"b":1})", "application/json"},
      {"entity in field order",
       [] {
         return Reply{models::JsonResponse{200, R"({"id":1,"nom":"x"})"}};
       },
       200, R"({"id":1,"nom":"x"})", "application/json"},
      {"bare status", [] { return Reply{api::EmptyReply{204}}; }, 204, "", std::nullopt},
      {"not found", []() -> Reply { throw models::AppError::not_found("Tournoi #-3"); }, 404,
       R"({"error":"NotFound","message":"Ressource non trouvée : Tournoi #-3"})",
       "application/json"},
      {"sql failure",
       []() -> Reply { throw sql::Error("error returned from database: (code: 1) boom", 1); }, 500,
       R"({"error":"DatabaseError","message":"Erreur de base de données : error returned from database: (code: 1) boom"})",
       "application/json"},
      {"standard exception", []() -> Reply { throw std::out_of_range("vector::at"); }, 500,
       R"({"error":"InternalError","message":"Erreur interne du serveur : vector::at"})",
       "application/json"},
      {"unknown exception", []() -> Reply { throw 42; }, 500,
       R"({"error":"InternalError","message":"Erreur interne du serveur : exception inconnue"})",
       "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nom);
    // A fresh route for each case; the lambda holds `c` by reference, which is valid only within
    // the iteration.
    auto route = api::handler::bind(
        {.name = "t", .target = "korvane::api::t", .entity_field = "t_id"}, AppState{},
        [&](AppState, std::int64_t) -> Reply { return c.logique(); });
    // The id "1" is needed only because the logic's signature takes a path integer.
    auto req = requete("GET", {"1"});
    auto rep = route(req);
    EXPECT_EQ(rep.status, c.status);
    EXPECT_EQ(rep.body, c.corps);
    if (c.type) {
      EXPECT_EQ(rep.header("content-type"), *c.type);
    } else {
      EXPECT_FALSE(rep.header("content-type").has_value());
    }
  }
}

}  // namespace

namespace {

// A fault of ours is answered in JSON and logged at ERROR inside the handler's span.
TEST(Frame, UnexpectedExceptionIsLoggedInTheHandlerSpan) {
  // The handler span has no payload field, so it shows only the id and the entity field. The
  // message is built from the descriptor name and the exception's text.
  auto capture = installer("korvane=info");
  auto route = api::handler::bind(
      {.name = "t", .target = "korvane::api::t", .entity_field = "t_id"}, AppState{},
      [](AppState, std::int64_t) -> Reply { throw std::runtime_error("boom"); });
  auto req = requete("GET", {"5"});
  auto rep = route(req);
  EXPECT_EQ(rep.status, 500u);
  EXPECT_EQ(rep.body, R"({"error":"InternalError","message":"Erreur interne du serveur : boom"})");
  auto lignes = capture->lines();
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_NE(lignes[0].find("ERROR"), std::string::npos) << lignes[0];
  EXPECT_NE(lignes[0].find("t{id=5 t_id=5}: korvane::api::t: Erreur interne dans t : boom"),
            std::string::npos)
      << lignes[0];
  logging::uninstall();
}

}  // namespace
