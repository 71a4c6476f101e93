#include "config/app_config.hpp"

#include <cstring>

extern char** environ;

namespace config {

Environment process_environment() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (eq == nullptr) continue;
    env.emplace_back(std::string(*entry, eq), std::string(eq + 1));
  }
  return env;
}

AppConfig load(const std::filesystem::path&, const Environment&) {
  return AppConfig{};
}

AppConfig load() {
  return load(std::filesystem::current_path(), process_environment());
}

}  // namespace config
