#include "api/logs.hpp"

#include <iterator>

#include <fmt/format.h>

#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace api::logs {

namespace {

// Upper case for the comparison with "WARN" and "ERROR". ASCII letters are enough: no other
// character's upper-case mapping contains one of the letters of those two words.
std::string majuscules(std::string_view t) {
  std::string r(t);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

// The text as relayed: whole up to kTailleMaxRelayee bytes, else its longest start that splits
// no character, followed by the mark of the cut.
std::string borner(std::string_view texte) {
  if (texte.size() <= kTailleMaxRelayee) return std::string(texte);
  std::string r(texte.substr(0, text::utf8_prefix_length(texte, kTailleMaxRelayee)));
  fmt::format_to(std::back_inserter(r), fmt::runtime(kMarqueTroncature), texte.size());
  return r;
}

}  // namespace

std::string_view rogner(std::string_view texte) noexcept {
  return text::trim_unicode_whitespace(texte);
}

Reply recevoir_log_frontend(AppState, models::payloads::LogFrontend entree) {
  const std::string niveau = majuscules(rogner(entree.level));
  const std::string_view module = rogner(entree.module);
  const std::string_view message = rogner(entree.message);

  if (module.empty()) throw models::AppError::bad_request("Le champ 'module' est obligatoire");
  if (message.empty()) throw models::AppError::bad_request("Le champ 'message' est obligatoire");
  if (niveau == "ERROR") {
    KV_ERROR(kTarget, fmt::format("[frontend] [{}] {}", borner(module), borner(message)));
  } else if (niveau == "WARN") {
    KV_WARN(kTarget, fmt::format("[frontend] [{}] {}", borner(module), borner(message)));
  } else {
    throw models::AppError::bad_request("Le champ 'level' doit être 'WARN' ou 'ERROR'");
  }
  return EmptyReply{204};
}

}  // namespace api::logs
