#include "ws/handshake.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace ws::handshake {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

}  // namespace

std::optional<Refusal> check(std::string_view method, const HeaderLookup& header,
                             bool can_take_over) {
  if (method != "GET") return Refusal{405, kMethod, "method not get"};

  // "keep-alive, Upgrade" passes: the lower-cased value only has to contain the word.
  const auto connection = header("Connection");
  bool connection_ok = false;
  if (connection && text::is_utf8(*connection)) {
    connection_ok = text::to_lower(*connection).find("upgrade") != std::string::npos;
  }
  if (!connection_ok) return Refusal{400, kConnection, "invalid connection header"};

  // Exactly the nine bytes of "websocket": a list naming another protocol too fails.
  const auto upgrade = header("Upgrade");
  if (!upgrade || !text::iequals(*upgrade, "websocket"))
    return Refusal{400, kUpgrade, "invalid upgrade header"};

  const auto version = header("Sec-WebSocket-Version");
  if (!version || *version != "13")
    return Refusal{400, kVersion, "invalid websocket version header"};

  // The key is not examined further: its length and base64 form do not matter.
  if (!header("Sec-WebSocket-Key")) return Refusal{400, kKey, "websocket key header missing"};

  if (!can_take_over) return Refusal{426, kTakeover, "connection not upgradable"};
  return std::nullopt;
}

std::string accept_value(std::string_view key) {
  const std::string source = std::string(key) + std::string(kGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(source.data(), source.size(), digest, &digest_size, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 digest failed");
  }
  // Base64 of 20 bytes: 28 characters, then the terminating NUL that EVP_EncodeBlock adds.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

}  // namespace ws::handshake
