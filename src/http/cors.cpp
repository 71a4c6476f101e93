/*
 * Builds the CORS headers with fixed values: preflight answers 200 allowing any origin, method and
 * header, while decorate appends allow-origin, vary and expose-headers to an answer that already
 * exists, keeping its own headers.
 */
#include "http/cors.hpp"

namespace http::cors {

namespace {
constexpr const char* kVary =
    "origin, access-control-request-method, access-control-request-headers";
}

Response preflight() {
  Response r = Response::empty(200);
  r.headers.emplace_back("access-control-allow-origin", "*");
  r.headers.emplace_back("vary", kVary);
  r.headers.emplace_back("access-control-allow-methods", "*");
  r.headers.emplace_back("access-control-allow-headers", "*");
  return r;
}

void decorate(Response& response) {
  response.headers.emplace_back("access-control-allow-origin", "*");
  response.headers.emplace_back("vary", kVary);
  response.headers.emplace_back("access-control-expose-headers", "*");
}

}  // namespace http::cors
