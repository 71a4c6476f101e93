/*
 * Tests the relay that turns a frontend log entry into a server log line. `rogner` trims Unicode
 * white space at both ends of a text. `recevoir_log_frontend` checks the module, then the message,
 * then the level. A refusal is thrown as a BadRequest `AppError` and nothing is logged. An
 * accepted entry is logged at WARN or ERROR under `korvane::api::logs` as "[frontend] [module]
 * message", with any text over 16 KiB cut and marked, and the answer is always a bare 204.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/logs.hpp"
#include "logging/pipeline.hpp"
#include "support/log_capture.hpp"

namespace {

using models::payloads::LogFrontend;

// The trimmed set is Unicode White_Space, not only ASCII: NBSP, U+3000, U+2028, U+0085 and U+1680
// are removed. U+200B is not in that set and stays. A text made only of blanks trims to the empty
// string.
TEST(LogRelay, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string entree;
    std::string sortie;
  };
  const Case cases[] = {
      {" warn ", "warn"},
      {"\t\r\n x \n", "x"},
      {"\xc2\xa0nbsp\xc2\xa0", "nbsp"},                              // U+00A0
      {"\xe3\x80\x80ideo\xe2\x80\xa8", "ideo"},                      // U+3000, U+2028
      {"\xc2\x85next\xe1\x9a\x80", "next"},                          // U+0085, U+1680
      {"a \n b", "a \n b"},                                          // inner blanks stay
      {"\xe2\x80\x8bzw\xe2\x80\x8b", "\xe2\x80\x8bzw\xe2\x80\x8b"},  // U+200B is not white space
      {"   ", ""},
      {"", ""},
      {"\xc3\xa9t\xc3\xa9 ", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entree);
    EXPECT_EQ(api::logs::rogner(c.entree), c.sortie);
  }
}

// The level is trimmed and matched without regard to case, and must be exactly WARN or ERROR, so
// "WARNING" is refused. The rows show the checks run module, then message, then level: ("verbose",
// "   ") fails on the module, and ("bad", "ui", " \t") fails on the message.
TEST(LogRelay, AcceptsWarnAndErrorAndRefusesTheRestInOrder) {
  struct Case {
    LogFrontend entree;
    std::optional<logging::Level> niveau;  // none: refused
    std::string texte;                     // logged message, or the refusal's display text
  };
  const Case cases[] = {
      {{" warn ", "ui", "x"}, logging::Level::Warn, "[frontend] [ui] x"},
      {{"WARN", " ui ", " a \n b "}, logging::Level::Warn, "[frontend] [ui] a \n b"},
      {{"Error", "app", "boom"}, logging::Level::Error, "[frontend] [app] boom"},
      {{"error\n", "app", "boom"}, logging::Level::Error, "[frontend] [app] boom"},
      {{"WARNING", "ui", "x"},
       std::nullopt,
       "Requête invalide : Le champ 'level' doit être 'WARN' ou 'ERROR'"},
      {{"INFO", "ui", "x"},
       std::nullopt,
       "Requête invalide : Le champ 'level' doit être 'WARN' ou 'ERROR'"},
      {{"debug", "ui", "x"},
       std::nullopt,
       "Requête invalide : Le champ 'level' doit être 'WARN' ou 'ERROR'"},
      {{"", "ui", "x"},
       std::nullopt,
       "Requête invalide : Le champ 'level' doit être 'WARN' ou 'ERROR'"},
      {{"verbose", "   ", "x"},
       std::nullopt,
       "Requête invalide : Le champ 'module' est obligatoire"},
      {{"warn", "", ""}, std::nullopt, "Requête invalide : Le champ 'module' est obligatoire"},
      {{"bad", "ui", " \t"}, std::nullopt, "Requête invalide : Le champ 'message' est obligatoire"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entree.level + "|" + c.entree.module + "|" + c.entree.message);
    // A fresh capture for each case, so the event count seen by one case holds only its own
    // events.
    logging_test::Installed logs("trace");
    const auto& capture = logs.layer();
    if (c.niveau) {
      auto r = api::logs::recevoir_log_frontend({}, c.entree);
      ASSERT_TRUE(std::holds_alternative<api::EmptyReply>(r));
      EXPECT_EQ(std::get<api::EmptyReply>(r).status, 204u);
      ASSERT_EQ(capture.events().size(), 1u);
      EXPECT_EQ(capture.events()[0].level, *c.niveau);
      EXPECT_EQ(capture.events()[0].target, "korvane::api::logs");
      EXPECT_EQ(capture.events()[0].message, c.texte);
    } else {
      // A refusal comes back as a thrown `AppError`, not as a reply; its display text carries the
      // "Requête invalide : " prefix.
      try {
        api::logs::recevoir_log_frontend({}, c.entree);
        ADD_FAILURE() << "accepted";
      } catch (const models::AppError& e) {
        EXPECT_EQ(e.kind(), models::AppError::Kind::BadRequest);
        EXPECT_EQ(e.display(), c.texte);
      }
      EXPECT_TRUE(capture.events().empty());
    }
  }
}

// A message (or module) past 16 KiB is relayed cut on a character boundary, followed by the mark
// that gives its length; up to 16 KiB it is relayed as it is.
TEST(LogRelay, LongTextsAreCutOnACharacterBoundaryWithTheirLength) {
  // `fois` repeats a unit n times; `marque` builds the suffix that carries the byte length of the
  // text before the cut.
  const auto fois = [](std::string_view unite, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unite;
    return s;
  };
  const auto marque = [](std::size_t octets) {
    return "… [tronqué : " + std::to_string(octets) + " octets]";
  };
  struct Case {
    std::string nom;
    LogFrontend entree;
    std::string texte;
  };
  // The limit is 16,384 bytes, counted after trimming. Bytes are cut back to the last whole
  // character. With "a" followed by 8,192 "é" there are 16,385 bytes; byte 16,384 would split the
  // last "é", so 8,191 are kept (16,383 bytes). With 5,462 "€" (16,386 bytes), 5,461 fit. With
  // "ab" and 4,096 four-byte characters, 4,095 fit (16,382 bytes).
  const std::string a16k = fois("a", 16'384);
  const Case cases[] = {
      {"16 KiB", {"warn", "ui", a16k}, "[frontend] [ui] " + a16k},
      {"one byte more", {"warn", "ui", a16k + "b"}, "[frontend] [ui] " + a16k + marque(16'385)},
      {"trimmed first",
       {"warn", "ui", "  " + a16k + "b\n"},
       "[frontend] [ui] " + a16k + marque(16'385)},
      {"two-byte characters",
       {"warn", "ui", "a" + fois("é", 8'192)},
       "[frontend] [ui] a" + fois("é", 8'191) + marque(16'385)},
      {"three-byte characters",
       {"error", "ui", fois("€", 5'462)},
       "[frontend] [ui] " + fois("€", 5'461) + marque(16'386)},
      {"four-byte characters",
       {"warn", "ui", "ab" + fois("𝄞", 4'096)},
       "[frontend] [ui] ab" + fois("𝄞", 4'095) + marque(16'386)},
      {"module",
       {"warn", fois("m", 20'000), "x"},
       "[frontend] [" + fois("m", 16'384) + marque(20'000) + "] x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nom);
    logging_test::Installed logs("trace");
    auto r = api::logs::recevoir_log_frontend({}, c.entree);
    EXPECT_EQ(std::get<api::EmptyReply>(r).status, 204u);
    const auto vus = logs.layer().events();
    ASSERT_EQ(vus.size(), 1u);
    // Sizes are printed instead of the strings so that a failure does not dump two 16 KiB texts.
    EXPECT_TRUE(vus[0].message == c.texte)
        << vus[0].message.size() << " bytes instead of " << c.texte.size();
  }
}

// Filtering applies only to what is written; the entry is still validated and answered with 204.
TEST(LogRelay, AnEntryTheFilterExcludesIsStillAccepted) {
  logging_test::Installed logs("korvane=error");
  auto r = api::logs::recevoir_log_frontend({}, {"warn", "ui", "x"});
  EXPECT_EQ(std::get<api::EmptyReply>(r).status, 204u);
  EXPECT_TRUE(logs.layer().events().empty());
}

}  // namespace
