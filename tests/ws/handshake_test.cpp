/*
 * Runs ws::handshake::check over a table of methods, header sets and takeover flags, checking each
 * refusal's status, text and kind, then pins the refusal texts and accept_value. kValide holds one
 * header set that passes every check. sauf removes one header and avec replaces or adds one, so
 * each row differs from the valid set in one place. run serves the row's headers through a lookup
 * that lowercases the requested name, so the rows store lower-case names.
 */
#include "ws/handshake.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

namespace hs = ws::handshake;

// prise says whether a connection can be taken over. With status 0 the request must be accepted,
// and texte and genre stay empty.
struct Case {
  const char* nom;
  std::string methode;
  std::map<std::string, std::string> entetes;  // names in lower case
  bool prise;
  unsigned status;  // 0: accepted
  std::string_view texte;
  std::string_view genre;  // which check failed
};

std::optional<hs::Refusal> run(const Case& c) {
  auto lookup = [&](std::string_view nom) -> std::optional<std::string_view> {
    std::string bas(nom);
    // tolower is given an unsigned char, because a negative char value is not a valid argument for
    // it.
    for (char& ch : bas) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto it = c.entetes.find(bas);
    if (it == c.entetes.end()) return std::nullopt;
    // The view points into the row's map, which outlives the call to check.
    return std::string_view(it->second);
  };
  return hs::check(c.methode, lookup, c.prise);
}

const std::map<std::string, std::string> kValide = {
    {"connection", "Upgrade"},
    {"upgrade", "websocket"},
    {"sec-websocket-version", "13"},
    {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};

std::map<std::string, std::string> sauf(std::string nom) {
  auto m = kValide;
  m.erase(nom);
  return m;
}
std::map<std::string, std::string> avec(std::string nom, std::string valeur) {
  auto m = kValide;
  m[nom] = valeur;
  return m;
}

// Every refusal names the check that failed, for the TRACE note of the refusal.
constexpr std::string_view kMethodKind = "method not get";
constexpr std::string_view kConnectionKind = "invalid connection header";
constexpr std::string_view kUpgradeKind = "invalid upgrade header";
constexpr std::string_view kVersionKind = "invalid websocket version header";
constexpr std::string_view kKeyKind = "websocket key header missing";
constexpr std::string_view kTakeoverKind = "connection not upgradable";

// The rows fix the order method, Connection, Upgrade, version, key, takeover. POST without headers
// gives 405 rather than 400. Version 8 without a key reports the version. A missing takeover shows
// up only once every header passes. Connection only has to contain "upgrade" in any case, even
// inside a word. Upgrade must be exactly "websocket" in any case, and the version exactly "13".
TEST(Handshake, ChecksRunInOrderAndTheFirstFailureWins) {
  const Case cases[] = {
      {"valid", "GET", kValide, true, 0, "", ""},
      {"HEAD", "HEAD", kValide, true, 405, hs::kMethod, kMethodKind},
      {"POST", "POST", kValide, true, 405, hs::kMethod, kMethodKind},
      {"POST without headers", "POST", {}, true, 405, hs::kMethod, kMethodKind},
      {"no headers", "GET", {}, true, 400, hs::kConnection, kConnectionKind},
      {"connection keep-alive only", "GET", avec("connection", "keep-alive"), true, 400,
       hs::kConnection, kConnectionKind},
      {"connection not utf-8", "GET", avec("connection", "upgrade \xff"), true, 400,
       hs::kConnection, kConnectionKind},
      {"connection lists keep-alive and Upgrade", "GET", avec("connection", "keep-alive, Upgrade"),
       true, 0, "", ""},
      {"connection contains upgrade inside a word", "GET", avec("connection", "xUPGRADEx"), true, 0,
       "", ""},
      {"upgrade mixed case", "GET", avec("upgrade", "WebSocket"), true, 0, "", ""},
      {"upgrade missing", "GET", sauf("upgrade"), true, 400, hs::kUpgrade, kUpgradeKind},
      {"upgrade list", "GET", avec("upgrade", "websocket, h2c"), true, 400, hs::kUpgrade,
       kUpgradeKind},
      {"upgrade other", "GET", avec("upgrade", "h2c"), true, 400, hs::kUpgrade, kUpgradeKind},
      {"version 8", "GET", avec("sec-websocket-version", "8"), true, 400, hs::kVersion,
       kVersionKind},
      {"version 8 and no key", "GET",
       [] {
         // The version is made wrong first, then the key is also removed.
         auto m = avec("sec-websocket-version", "8");
         m.erase("sec-websocket-key");
         return m;
       }(),
       true, 400, hs::kVersion, kVersionKind},
      {"version missing", "GET", sauf("sec-websocket-version"), true, 400, hs::kVersion,
       kVersionKind},
      {"version with blank", "GET", avec("sec-websocket-version", "13 "), true, 400, hs::kVersion,
       kVersionKind},
      {"key missing", "GET", sauf("sec-websocket-key"), true, 400, hs::kKey, kKeyKind},
      {"short key accepted", "GET", avec("sec-websocket-key", "abc"), true, 0, "", ""},
      {"no connection to take over", "GET", kValide, false, 426, hs::kTakeover, kTakeoverKind},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nom);
    auto refus = run(c);
    if (c.status == 0) {
      EXPECT_FALSE(refus.has_value());
    } else {
      // ASSERT stops the whole test at the first row that is wrongly accepted.
      ASSERT_TRUE(refus.has_value());
      EXPECT_EQ(refus->status, c.status);
      EXPECT_EQ(refus->text, c.texte);
      EXPECT_EQ(refus->kind, c.genre);
    }
  }
}

// The texts are compared in full, because they go out as refusal bodies.
TEST(Handshake, RefusalTextsAreTheFacilityTexts) {
  EXPECT_EQ(hs::kMethod, "Request method must be `GET`");
  EXPECT_EQ(hs::kConnection, "Connection header did not include 'upgrade'");
  EXPECT_EQ(hs::kUpgrade, "`Upgrade` header did not include 'websocket'");
  EXPECT_EQ(hs::kVersion, "`Sec-WebSocket-Version` header did not include '13'");
  EXPECT_EQ(hs::kKey, "`Sec-WebSocket-Key` header missing");
  EXPECT_EQ(hs::kTakeover,
            "WebSocket request couldn't be upgraded since no upgrade state was present");
}

TEST(Handshake, AcceptValueFollowsTheProtocol) {
  // The worked example of the protocol's definition.
  EXPECT_EQ(hs::accept_value("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(hs::accept_value("x3JJHMbDL1EzLkh9GBhXDw=="), "HSmrc0sMlYUkAGmm5OPpG2HaGWk=");
  // Any bytes are hashed as received, whatever their length.
  EXPECT_EQ(hs::accept_value(""), "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w=");
  EXPECT_EQ(hs::accept_value("court"), "AmQEswDMoZGfMusaBA8tdUukFCo=");
  // The length is always 28 for any input: the 20-byte SHA-1 digest in base64 takes 4 × ceil(20 /
  // 3) = 28 characters.
  EXPECT_EQ(hs::accept_value("").size(), 28u);
  EXPECT_EQ(hs::accept_value(std::string(100, 'k')).size(), 28u);
  // Inputs that differ by one byte must give different values.
  EXPECT_NE(hs::accept_value("abc"), hs::accept_value("abd"));
}

}  // namespace
