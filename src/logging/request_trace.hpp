#pragma once

// Request tracing: what the HTTP server logs around every request that gets past CORS.
//
// The server calls these in this order for one request:
//   auto span = logging::request_trace::make_request_span(method, target, version);
//   { auto entered = span.enter(); logging::request_trace::on_request(); }
//   ... run the handler with the span entered (on whichever thread runs it) ...
//   { auto entered = span.enter(); logging::request_trace::on_response(status, latency); }
// and drops the span once the body has been sent.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "logging/logging.hpp"

namespace logging::request_trace {

// Root target of the HTTP middleware (request tracing, static files); the default filter
// enables it at info.
inline constexpr std::string_view kLayersRoot = "http_layers";
// Root target of the HTTP framework (server, router); the default filter enables it at info.
inline constexpr std::string_view kFrameworkRoot = "http";
// Target of the request span.
inline constexpr std::string_view kSpanTarget = "http_layers::trace";
// Target of "started processing request".
inline constexpr std::string_view kRequestTarget = "http_layers::trace::on_request";
// Target of "response failed".
inline constexpr std::string_view kFailureTarget = "http_layers::trace::on_failure";
// Target of the response line.
inline constexpr std::string_view kResponseTarget = "korvane";

// The INFO span `request{method=GET uri=/api/tournois?x=1 version=HTTP/1.1}`, not entered.
// `uri` is the request target as received (path and query), `version` e.g. "HTTP/1.1".
Span make_request_span(std::string_view method, std::string_view uri, std::string_view version);

// DEBUG "started processing request"; call with the request span entered.
void on_request();

// The response line: INFO "← HTTP 200 (3ms)", WARN "... — erreur client" for 4xx, ERROR
// "... — erreur serveur" from 500 on, with the fields status and latency_ms (truncated).
void trace_on_response(std::uint16_t status, std::chrono::nanoseconds latency);

// The layer's failure event for a server error (500 to 599): ERROR "response failed" with
// classification=Status code: 500 Internal Server Error and latency=N ms (both in display
// form). Nothing otherwise.
void on_failure(std::uint16_t status, std::chrono::nanoseconds latency);

// trace_on_response, then on_failure: everything the layer logs once the response head is ready.
// Call with the request span entered.
void on_response(std::uint16_t status, std::chrono::nanoseconds latency);

// The standard reason phrase of an HTTP status ("Internal Server Error"), "" when unknown.
std::string_view reason_phrase(unsigned status) noexcept;

// "500 Internal Server Error"; "599 <unknown status code>" without a known reason phrase.
std::string status_text(unsigned status);

}  // namespace logging::request_trace
