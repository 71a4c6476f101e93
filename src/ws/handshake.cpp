#include "ws/handshake.hpp"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>

#include <cstdint>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace ws::handshake {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

}  // namespace

std::optional<Refus> verifier(std::string_view methode, const Entetes& entetes,
                              bool prise_possible) {
  if (methode != "GET") return Refus{405, kMethode, "method not get"};

  // "keep-alive, Upgrade" passes: the lower-cased value only has to contain the word.
  const auto connection = entetes("Connection");
  bool connection_ok = false;
  if (connection && text::is_utf8(*connection)) {
    connection_ok = text::to_lower(*connection).find("upgrade") != std::string::npos;
  }
  if (!connection_ok) return Refus{400, kConnection, "invalid connection header"};

  // Exactly the nine bytes of "websocket": a list naming another protocol too fails.
  const auto upgrade = entetes("Upgrade");
  if (!upgrade || !text::iequals(*upgrade, "websocket"))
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
