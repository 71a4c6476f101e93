#pragma once

// An answer whose body is JSON, as the model writes it; the HTTP frame sends it with the
// content type "application/json".

#include <string>

namespace models {

struct JsonResponse {
  unsigned status = 200;
  std::string body;
};

}  // namespace models
