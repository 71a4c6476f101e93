// Fuzzes the checks of the /ws opening handshake and the accept value
// (ws::handshake::check and accept_value).
//
// Input: one byte (the method, and whether the connection can be taken over), then header
// lines "Name: value"; a line without ':' is skipped.
//
// Checked besides crashes and sanitizer reports:
// - the answer is the one a plain reading of the checks gives, in their order: method GET,
//   a UTF-8 Connection value containing "upgrade" in any case, Upgrade exactly "websocket"
//   in any case, Sec-WebSocket-Version exactly "13", a Sec-WebSocket-Key, a connection that
//   can be taken over; the first header of a name counts, names compared in any case;
// - the accept value of any key is OpenSSL's base64 of SHA-1(key + GUID).

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/writer.hpp"
#include "property.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "ws/handshake.hpp"

namespace {

namespace hs = ws::handshake;

using fuzz::check;
using fuzz::current_input;
using fuzz::fail;

using Headers = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string_view> first(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (text::iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<std::string_view> reference(std::string_view method, const Headers& headers,
                                          bool can_take_over) {
  if (method != "GET") return hs::kMethod;
  const auto connection = first(headers, "connection");
  if (!connection || !text::is_utf8(*connection) ||
      text::to_lower(*connection).find("upgrade") == std::string::npos) {
    return hs::kConnection;
  }
  const auto upgrade = first(headers, "upgrade");
  if (!upgrade || text::to_lower(*upgrade) != "websocket") return hs::kUpgrade;
  if (first(headers, "sec-websocket-version") != "13") return hs::kVersion;
  if (!first(headers, "sec-websocket-key")) return hs::kKey;
  if (!can_take_over) return hs::kTakeover;
  return std::nullopt;
}

unsigned status_of(std::string_view text) {
  if (text == hs::kMethod) return 405;
  if (text == hs::kTakeover) return 426;
  return 400;
}

std::string reference_accept(std::string_view key) {
  std::string input(key);
  input += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  current_input.assign(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kMethods[] = {"GET", "POST", "get", "HEAD"};
  const auto method = kMethods[data[0] & 3];
  const bool can_take_over = (data[0] & 4) == 0;

  Headers headers;
  std::string_view rest(current_input);
  rest.remove_prefix(1);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // A value without its optional white space, as the HTTP parser hands it over.
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  const hs::HeaderLookup lookup = [&](std::string_view name) { return first(headers, name); };
  const auto got = hs::check(method, lookup, can_take_over);
  const auto want = reference(method, headers, can_take_over);
  check(got.has_value() == want.has_value(), "accepted unlike the reference");
  if (got) {
    check(got->text == *want, "refused with another text");
    check(got->status == status_of(*want), "refused with another status");
  }
  if (const auto key = first(headers, "sec-websocket-key")) {
    check(hs::accept_value(*key) == reference_accept(*key), "accept value differs");
  }
  return 0;
}
