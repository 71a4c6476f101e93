#include "api/logs.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace api::logs {

namespace {

bool est_blanc(std::uint32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `i` and its length in bytes; {0xFFFFFFFF, 1} for a byte that
// does not start a well-formed sequence (never white space).
std::pair<std::uint32_t, std::size_t> decoder(std::string_view t, std::size_t i) noexcept {
  const auto c = static_cast<unsigned char>(t[i]);
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 0;
  if (n == 0 || i + n > t.size()) return {0xFFFFFFFF, 1};
  std::uint32_t point = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto o = static_cast<unsigned char>(t[i + k]);
    if ((o & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
    point = (point << 6) | (o & 0x3F);
  }
  return {point, n};
}

// Start of the code point that ends just before `fin`.
std::size_t debut_precedent(std::string_view t, std::size_t fin) noexcept {
  std::size_t i = fin - 1;
  while (i > 0 && fin - i < 4 && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Upper case for the comparison with "WARN" and "ERROR". ASCII letters are enough: no other
// character's upper-case mapping contains one of the letters of those two words.
std::string majuscules(std::string_view t) {
  std::string r(t);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

}  // namespace

std::string_view rogner(std::string_view texte) noexcept {
  std::size_t debut = 0;
  while (debut < texte.size()) {
    auto [point, n] = decoder(texte, debut);
    if (!est_blanc(point)) break;
    debut += n;
  }
  std::size_t fin = texte.size();
  while (fin > debut) {
    const std::size_t i = debut_precedent(texte, fin);
    auto [point, n] = decoder(texte, i);
    if (i + n != fin || !est_blanc(point)) break;
    fin = i;
  }
  return texte.substr(debut, fin - debut);
}

Reply recevoir_log_frontend(AppState, models::payloads::LogFrontend entree) {
  const std::string niveau = majuscules(rogner(entree.level));
  const std::string_view module = rogner(entree.module);
  const std::string_view message = rogner(entree.message);

  if (module.empty()) throw models::AppError::bad_request("Le champ 'module' est obligatoire");
  if (message.empty()) throw models::AppError::bad_request("Le champ 'message' est obligatoire");
  if (niveau == "ERROR") {
    KV_ERROR(kCible, fmt::format("[frontend] [{}] {}", module, message));
  } else if (niveau == "WARN") {
    KV_WARN(kCible, fmt::format("[frontend] [{}] {}", module, message));
  } else {
    throw models::AppError::bad_request("Le champ 'level' doit être 'WARN' ou 'ERROR'");
  }
  return EmptyReply{204};
}

}  // namespace api::logs
