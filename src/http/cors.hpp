#pragma once

// The permissive CORS layer, outermost around every route: any origin, any method, any
// header; no credentials, no max-age.

#include "http/response.hpp"

namespace http::cors {

// The answer to any OPTIONS request, on any path: it reaches neither tracing nor routing.
Response preflight();

// Adds the headers of every other answer (origin, vary, expose-headers).
void decorate(Response& response);

}  // namespace http::cors
