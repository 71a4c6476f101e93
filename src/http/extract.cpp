#include "http/extract.hpp"

#include <fmt/format.h>

#include <limits>

#include "logging/logging.hpp"
#include "text/ascii.hpp"
#include "text/trim.hpp"

namespace http::extract {

namespace {

bool est_tchar(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool est_token(std::string_view t) noexcept {
  if (t.empty()) return false;
  for (char c : t) {
    if (!est_tchar(c)) return false;
  }
  return true;
}

// Parameters after the media type: `; name=value` with a token or a quoted string as value.
bool parametres_valides(std::string_view reste) noexcept {
  std::size_t i = 0;
  while (i < reste.size()) {
    if (reste[i] != ';') return false;
    ++i;
    while (i < reste.size() && (reste[i] == ' ' || reste[i] == '\t')) ++i;
    if (i == reste.size()) return true;  // a trailing ';' is tolerated
    std::size_t debut = i;
    while (i < reste.size() && est_tchar(reste[i])) ++i;
    if (i == debut || i == reste.size() || reste[i] != '=') return false;
    ++i;
    if (i < reste.size() && reste[i] == '"') {
      ++i;
      bool ferme = false;
      while (i < reste.size()) {
        if (reste[i] == '\\') {
          i += 2;
          continue;
        }
        if (reste[i] == '"') {
          ferme = true;
          ++i;
          break;
        }
        ++i;
      }
      if (!ferme) return false;
    } else {
      debut = i;
      while (i < reste.size() && est_tchar(reste[i])) ++i;
      if (i == debut) return false;
    }
    while (i < reste.size() && (reste[i] == ' ' || reste[i] == '\t')) ++i;
  }
  return true;
}

}  // namespace

Response reject(unsigned status, std::string body, std::string_view kind) {
  KV_TRACE(
      kRejectionTarget, "rejecting request",
      {{"status", static_cast<std::uint16_t>(status)}, {"body", body}, {"rejection_type", kind}});
  return Response::text(status, std::move(body));
}

std::optional<std::int64_t> parse_i64(std::string_view texte) noexcept {
  bool negatif = false;
  if (!texte.empty() && (texte.front() == '+' || texte.front() == '-')) {
    negatif = texte.front() == '-';
    texte.remove_prefix(1);
  }
  if (texte.empty()) return std::nullopt;
  // Accumulate negatively so that the smallest value fits.
  std::int64_t valeur = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : texte) {
    if (c < '0' || c > '9') return std::nullopt;
    const int chiffre = c - '0';
    if (valeur < (kMin + chiffre) / 10) return std::nullopt;
    valeur = valeur * 10 - chiffre;
  }
  if (!negatif) {
    if (valeur == kMin) return std::nullopt;
    valeur = -valeur;
  }
  return valeur;
}

std::variant<std::int64_t, Response> path_integer(const Request& requete, std::size_t index) {
  const std::string_view segment =
      index < requete.path_params.size() ? std::string_view(requete.path_params[index]) : "";
  if (auto valeur = parse_i64(segment)) return *valeur;
  return reject(400, fmt::format("Invalid URL: Cannot parse `{}` to a `{}`", segment, kI64),
                "path integer");
}

bool is_json_content_type(std::string_view valeur) noexcept {
  // Readable as text: visible ASCII, blanks and tabs only.
  for (char c : valeur) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u >= 0x7F)) return false;
  }
  valeur = text::trim(valeur, text::kSpaceTab);
  const std::size_t point_virgule = valeur.find(';');
  const std::string_view essentiel = text::trim(valeur.substr(0, point_virgule), text::kSpaceTab);
  if (point_virgule != std::string_view::npos &&
      !parametres_valides(valeur.substr(point_virgule))) {
    return false;
  }
  const std::size_t barre = essentiel.find('/');
  if (barre == std::string_view::npos) return false;
  const std::string_view type = essentiel.substr(0, barre);
  const std::string_view sous_type = essentiel.substr(barre + 1);
  if (!est_token(type) || !est_token(sous_type)) return false;
  if (!text::iequals(type, "application")) return false;
  return text::iequals(sous_type, "json") ||
         (sous_type.size() > 5 && text::iends_with(sous_type, "+json"));
}

std::optional<Response> json_body_checks(const Request& requete) {
  const auto type = requete.header("Content-Type");
  if (!type || !is_json_content_type(*type)) {
    return reject(415, "Expected request with `Content-Type: application/json`",
                  "missing json content type");
  }
  if (requete.body_too_large) {
    return reject(413, "Failed to buffer the request body: length limit exceeded",
                  "length limit exceeded");
  }
  if (!requete.body_error.empty()) {
    return reject(400, fmt::format("Failed to buffer the request body: {}", requete.body_error),
                  "failed to buffer body");
  }
  return std::nullopt;
}

}  // namespace http::extract
