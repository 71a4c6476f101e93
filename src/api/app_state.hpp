#pragma once

// The state every route handler receives: three shared handles, nothing of its own.
// Copying it copies the handles (reference counts), never what they point to.

#include <memory>

namespace sql {
class Pool;
}
namespace config {
struct AppConfig;
}
namespace ws {
class Hub;
}

namespace api {

struct AppState {
  std::shared_ptr<sql::Pool> pool;
  std::shared_ptr<const config::AppConfig> config;
  std::shared_ptr<ws::Hub> tx;
};

}  // namespace api
