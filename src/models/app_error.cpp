/*
 * Maps each AppError kind to its variant name, HTTP status and French prefix through one table. It
 * builds the display text once at construction and writes the JSON body from the name and the
 * display text.
 */
#include "models/app_error.hpp"

#include "json/writer.hpp"

namespace models {

namespace {

struct VariantInfo {
  std::string_view name;
  unsigned status;
  std::string_view prefix;
};

// Indexed by Kind's numeric value, so the rows must follow the enum's declaration order.
// Reordering either one gives a kind another kind's name, status and prefix.
constexpr VariantInfo kVariants[] = {
    {"DatabaseError", 500, "Erreur de base de données : "},
    {"NotFound", 404, "Ressource non trouvée : "},
    {"BadRequest", 400, "Requête invalide : "},
    {"Conflict", 409, "Conflit : "},
    {"UnprocessableEntity", 422, "Opération non autorisée : "},
    {"InternalError", 500, "Erreur interne du serveur : "},
    {"ConfigError", 500, "Erreur de configuration : "},
};

const VariantInfo& info(AppError::Kind kind) {
  return kVariants[static_cast<std::size_t>(kind)];
}

}  // namespace

AppError::AppError(Kind kind, std::string payload)
    : kind_(kind),
      payload_(std::move(payload)),
      display_(std::string(info(kind).prefix) + payload_) {}

std::string_view AppError::name() const noexcept {
  return info(kind_).name;
}

unsigned AppError::status() const noexcept {
  return info(kind_).status;
}

std::string AppError::body() const {
  // "error" then "message": insertion order and byte order agree.
  std::string out = "{\"error\":";
  json::append_string(out, name());
  out += ",\"message\":";
  // The message is the display text, prefix included, not the bare payload.
  json::append_string(out, display_);
  out.push_back('}');
  return out;
}

}  // namespace models
