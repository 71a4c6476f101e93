#include "ws/handshake.hpp"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>

#include <cstdint>

namespace ws::handshake {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool utf8_valide(std::string_view texte) {
  std::size_t i = 0;
  while (i < texte.size()) {
    const auto c = static_cast<unsigned char>(texte[i]);
    std::size_t suite = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      suite = 1;
      point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      suite = 2;
      point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      suite = 3;
      point = c & 0x07;
    } else {
      return false;
    }
    if (i + suite >= texte.size()) return false;
    for (std::size_t k = 1; k <= suite; ++k) {
      const auto o = static_cast<unsigned char>(texte[i + k]);
      if ((o & 0xC0) != 0x80) return false;
      point = (point << 6) | (o & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((suite == 2 && point < 0x800) || (suite == 3 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += suite + 1;
  }
  return true;
}

char minuscule(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool egal_sans_casse(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (minuscule(a[i]) != minuscule(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<Refus> verifier(std::string_view methode, const Entetes& entetes,
                              bool prise_possible) {
  if (methode != "GET") return Refus{405, kMethode, "method not get"};

  // "keep-alive, Upgrade" passes: the lower-cased value only has to contain the word.
  const auto connection = entetes("Connection");
  bool connection_ok = false;
  if (connection && utf8_valide(*connection)) {
    std::string bas(*connection);
    for (char& c : bas) c = minuscule(c);
    connection_ok = bas.find("upgrade") != std::string::npos;
  }
  if (!connection_ok) return Refus{400, kConnection, "invalid connection header"};

  // Exactly the nine bytes of "websocket": a list naming another protocol too fails.
  const auto upgrade = entetes("Upgrade");
  if (!upgrade || !egal_sans_casse(*upgrade, "websocket"))
    return Refus{400, kUpgrade, "invalid upgrade header"};

  const auto version = entetes("Sec-WebSocket-Version");
  if (!version || *version != "13") return Refus{400, kVersion, "invalid websocket version header"};

  // The key is not examined further: its length and base64 form do not matter.
  if (!entetes("Sec-WebSocket-Key")) return Refus{400, kCle, "websocket key header missing"};

  if (!prise_possible) return Refus{426, kPrise, "connection not upgradable"};
  return std::nullopt;
}

std::string cle_acceptation(std::string_view cle) {
  namespace detail = boost::beast::detail;
  detail::sha1_context contexte;
  detail::init(contexte);
  detail::update(contexte, cle.data(), cle.size());
  detail::update(contexte, kGuid.data(), kGuid.size());
  unsigned char empreinte[detail::sha1_context::digest_size];
  detail::finish(contexte, empreinte);
  std::string resultat(detail::base64::encoded_size(sizeof empreinte), '\0');
  resultat.resize(detail::base64::encode(resultat.data(), empreinte, sizeof empreinte));
  return resultat;
}

}  // namespace ws::handshake
