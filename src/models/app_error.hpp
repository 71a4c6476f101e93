#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "models/response.hpp"

namespace models {

// The one error of handlers, services and repositories. It is thrown, travels up by
// exception and is turned into its HTTP form once, by the handler frame.
class AppError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    DatabaseError,
    NotFound,
    BadRequest,
    Conflict,
    UnprocessableEntity,
    InternalError,
    ConfigError,
  };

  static AppError database(std::string sql_error_text) {
    return {Kind::DatabaseError, std::move(sql_error_text)};
  }
  static AppError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
  static AppError bad_request(std::string text) { return {Kind::BadRequest, std::move(text)}; }
  static AppError conflict(std::string text) { return {Kind::Conflict, std::move(text)}; }
  static AppError unprocessable(std::string text) {
    return {Kind::UnprocessableEntity, std::move(text)};
  }
  static AppError internal(std::string text) { return {Kind::InternalError, std::move(text)}; }
  static AppError config(std::string config_error_text) {
    return {Kind::ConfigError, std::move(config_error_text)};
  }

  Kind kind() const noexcept { return kind_; }
  // The text the error carries, without the French prefix.
  const std::string& payload() const noexcept { return payload_; }
  // The variant's name, the "error" member of the HTTP body.
  std::string_view name() const noexcept;
  // The HTTP status of the variant.
  unsigned status() const noexcept;
  // The display text: the variant's French prefix, then the payload.
  const std::string& display() const noexcept { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }
  // The HTTP body: {"error":"NotFound","message":"Ressource non trouvée : Tournoi #7"}.
  std::string body() const;
  // The HTTP form: the variant's status and the body above (content type application/json).
  JsonResponse into_response() const { return {status(), body()}; }

 private:
  AppError(Kind kind, std::string payload);

  Kind kind_;
  std::string payload_;
  std::string display_;
};

}  // namespace models
