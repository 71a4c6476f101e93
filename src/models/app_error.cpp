#include "models/app_error.hpp"

namespace models {

AppError::AppError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
std::string_view AppError::name() const noexcept { return ""; }
unsigned AppError::status() const noexcept { return 500; }
std::string AppError::body() const { return {}; }

}  // namespace models
