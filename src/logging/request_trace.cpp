/*
 * Builds the trace of an HTTP request: a span carrying its method, URI and version, a debug event
 * when processing starts, and on each response an event whose level follows the status class, plus
 * an error event for 5xx statuses. Each entry point checks the filter before it builds fields or
 * formats text, so a rejected level costs only that check. status_text and reason_phrase give the
 * readable form of a status code for the failure event.
 */
#include "logging/request_trace.hpp"

#include <fmt/format.h>

namespace logging::request_trace {

Span make_request_span(std::string_view method, std::string_view uri, std::string_view version) {
  // A rejected span returns the default, disabled Span, so method, URI and version are never
  // copied into strings.
  if (!enabled(Level::Info, kSpanTarget)) return Span();
  std::vector<Field> fields;
  fields.reserve(3);
  // Display values are written without quotes, so the line shows method=GET rather than
  // method="GET".
  fields.push_back({"method", Display{std::string(method)}});
  fields.push_back({"uri", Display{std::string(uri)}});
  fields.push_back({"version", Display{std::string(version)}});
  return Span(Level::Info, kSpanTarget, "request", std::move(fields));
}

void on_request() {
  KV_DEBUG(kRequestTarget, "started processing request");
}

namespace {

std::uint64_t whole_millis(std::chrono::nanoseconds latency) {
  // A negative latency gives 0 instead of a huge value after the cast to unsigned; duration_cast
  // truncates, so 12.9 ms gives 12.
  if (latency.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(latency).count());
}

}  // namespace

void trace_on_response(std::uint16_t status, std::chrono::nanoseconds latency) {
  // 500 and above is Error, 400 to 499 Warn, anything lower Info: 404 gives Warn, 503 gives Error,
  // 302 gives Info.
  const Level level = status > 499 ? Level::Error : status > 399 ? Level::Warn : Level::Info;
  // The check is needed here because emit itself does not consult the filter; it only skips when
  // no pipeline is installed.
  if (!enabled(level, kResponseTarget)) return;
  const std::uint64_t latency_ms = whole_millis(latency);
  // Every request has this line: its message is put together on the stack.
  fmt::memory_buffer message;
  // The message holds the status and whole milliseconds, such as 200 and 12 for a 12.9 ms
  // response; only Warn and Error lines get a suffix.
  fmt::format_to(std::back_inserter(message), "\u2190 HTTP {} ({}ms)", status, latency_ms);
  if (level == Level::Error) {
    fmt::format_to(std::back_inserter(message), " \u2014 erreur serveur");
  } else if (level == Level::Warn) {
    fmt::format_to(std::back_inserter(message), " \u2014 erreur client");
  }
  // The view points into `message`, which lives until emit returns.
  emit(level, kResponseTarget, std::string_view(message.data(), message.size()),
       {{"status", status}, {"latency_ms", latency_ms}});
}

void on_failure(std::uint16_t status, std::chrono::nanoseconds latency) {
  // Only 500 to 599 pass, so a 5xx response yields both the Error response line and this event.
  if (status < 500 || status > 599) return;
  KV_ERROR(kFailureTarget, "response failed",
           {{"classification", display(fmt::format("Status code: {}", status_text(status)))},
            {"latency", display(fmt::format("{} ms", whole_millis(latency)))}});
}

void on_response(std::uint16_t status, std::chrono::nanoseconds latency) {
  // The response line comes first, so it precedes the failure event in every layer.
  trace_on_response(status, latency);
  on_failure(status, latency);
}

std::string status_text(unsigned status) {
  // An unlisted code such as 299 gives "299 <unknown status code>"; 503 gives "503 Service
  // Unavailable".
  const std::string_view reason = reason_phrase(status);
  return reason.empty() ? fmt::format("{} <unknown status code>", status)
                        : fmt::format("{} {}", status, reason);
}

std::string_view reason_phrase(unsigned status) noexcept {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      // Unlisted codes return an empty view, which status_text takes as unknown.
      return {};
  }
}

}  // namespace logging::request_trace
