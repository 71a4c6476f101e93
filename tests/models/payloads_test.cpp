/*
 * Checks how the request payload types are read from JSON bodies. json::decode<T> either returns a
 * value or throws PayloadError, whose status and plain-text body make up the refusal. Refusals
 * split into malformed JSON (400) and JSON that does not fit the type (422). Each message names
 * the field path, the problem, and a line and column. Other tests check accepted values, including
 * the array form where fields are given by position, the debug text of each payload, and very deep
 * nesting inside ignored values.
 */
#include "models/payloads.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace models::payloads;
using models::phase_finale::ModeAppariement;

// "OK" when the body is accepted, else the refusal's status and plain-text body.
template <class T>
std::string outcome(std::string_view body) {
  // The decoded value is thrown away; only whether decoding throws, and what it throws, matters
  // here.
  try {
    (void)json::decode<T>(body);
    return "OK";
  } catch (const json::PayloadError& e) {
    // Status and body are joined with one space, which is how kSyntax and kData begin.
    return std::to_string(e.status()) + " " + e.body();
  }
}

// Prefix of every refusal for text that is not well-formed JSON, answered with status 400.
constexpr const char* kSyntax = "400 Failed to parse the request body as JSON: ";
// Prefix of every refusal for well-formed JSON whose shape or values do not fit the target type,
// answered with status 422.
constexpr const char* kData = "422 Failed to deserialize the JSON body into the target type: ";

// One table row: a label for failure output, the decoder under test, the request body, and the
// expected outcome text.
struct Case {
  const char* name;
  std::function<std::string(std::string_view)> decode;
  std::string body;
  std::string expected;
};

// Expected 400 refusal text: the fixed prefix followed by the parser's detail.
std::string syntax(const std::string& detail) {
  return kSyntax + detail;
}
// Expected 422 refusal text: the fixed prefix followed by the detail.
std::string data(const std::string& detail) {
  return kData + detail;
}

// Rules shown by the rows: unknown keys are skipped, even when repeated, and their values are only
// checked for well-formedness. A known key given twice is refused. Text after a complete object is
// not read. A value with no matching shape, such as null, a number, a string or a boolean body, is
// a data refusal naming the struct. A byte-order mark or stray byte is a syntax refusal at column
// 1. Errors inside a field carry a path prefix such as "nom: ", "[0]: " or
// "score_sets_equipe_1[1]: ".
TEST(Payloads, RefusalTable) {
  // NouveauTournoi needs nom; its seven other fields are optional, and null counts as absent. The
  // array form takes exactly 8 elements, so ["T"] is refused with length 1.
  const auto tournoi = outcome<NouveauTournoi>;
  // NouvelleEquipe has only nom, which is why most syntax rows use it.
  const auto equipe = outcome<NouvelleEquipe>;
  const auto modifier = outcome<ModifierEquipePayload>;
  // NouveauJoueur needs prenom and nom, and missing fields are reported in that order: {} names
  // prenom, and {"prenom":"a"} names nom.
  const auto joueur = outcome<NouveauJoueur>;
  // SaisieScore takes two i32. Any number written with a fraction, an exponent or as -0 is refused
  // as floating point, even 2.0 or 1e2 (shown as 100.0). Integers outside i32 are refused as
  // invalid values. Digits past the 64-bit range turn into floating point, while the exact 64-bit
  // minimum stays an integer.
  const auto score = outcome<SaisieScore>;
  // LogFrontend has three required strings, level, module and message, accepted in any key order.
  const auto log = outcome<LogFrontend>;
  // CreerPhaseFinaleRequest takes nb_qualifies_haut as u32, refusing -1 and 4294967296.
  // mode_appariement is a variant text, or an object with exactly one known key whose value is
  // null.
  const auto phase = outcome<CreerPhaseFinaleRequest>;
  // SaisirScoreEliminatoireRequest takes two lists of u32, which may be empty. Element errors add
  // the index to the path, and in array form both positions are indexed, giving [1][1].
  const auto sets = outcome<SaisirScoreEliminatoireRequest>;
  // Shared start for the phase rows; each row adds the mode value and the closing brace. The
  // prefix is 42 characters long, so a refusal at the first character of the mode value reports
  // column 43.
  const std::string mode = R"({"nb_qualifies_haut":1,"mode_appariement":)";

  // Columns count from 1, and refusals point at the character where reading stopped. In
  // {"nom":"A",} the closing brace at column 12 is the trailing comma's report. A wrong scalar
  // points at its last character: in {"nom":null} that is column 11. An empty body reports column
  // 0, and a 400-zero integer reports column 419 (18 prefix characters plus 401 digits).
  const Case cases[] = {
      // Accepted shapes.
      {"extra key ignored", equipe, R"({"nom":"A","x":{"y":[1,2.5e3,"z",null,true]}})", "OK"},
      {"extra keys anywhere", equipe, R"({"a":1,"nom":"A","a":2})", "OK"},
      {"rename", modifier, R"({"nom":"B"})", "OK"},
      {"only the name", tournoi, R"({"nom":"T"})", "OK"},
      {"optional nulls", tournoi, R"({"nom":"T","sport":null,"nb_rondes":null})", "OK"},
      {"array form", equipe, R"(["A"])", "OK"},
      {"array form of 8", tournoi, R"(["T",null,null,null,null,null,null,null])", "OK"},
      {"negative score", score, R"({"score_equipe_1":-5,"score_equipe_2":0})", "OK"},
      {"trailing text not examined", equipe, R"({"nom":"A"} garbage)", "OK"},
      {"log entry", log, R"({"level":"warn","module":"ui","message":"m"})", "OK"},
      {"mode string", phase, mode + R"("classement"})", "OK"},
      {"mode one-entry object", phase, mode + R"({"aleatoire":null}})", "OK"},
      {"empty set lists", sets, R"({"score_sets_equipe_1":[],"score_sets_equipe_2":[]})", "OK"},
      {"whitespace", joueur, " \t\r\n{ \"prenom\" : \"a\" , \"nom\" : \"b\" } ", "OK"},

      // Overall shape.
      {"empty body", equipe, "", syntax("EOF while parsing a value at line 1 column 0")},
      {"blank body", equipe, "  \n ", syntax("EOF while parsing a value at line 2 column 1")},
      {"null body", score, "null",
       data("invalid type: null, expected struct SaisieScore at line 1 column 4")},
      {"number body", score, "5",
       data("invalid type: integer `5`, expected struct SaisieScore at line 1 column 1")},
      {"string body", score, R"("x")",
       data(R"(invalid type: string "x", expected struct SaisieScore at line 1 column 3)")},
      {"bool body", score, "false",
       data("invalid type: boolean `false`, expected struct SaisieScore at line 1 column 5")},
      {"byte-order mark", equipe, "\xEF\xBB\xBF{\"nom\":\"A\"}",
       syntax("expected value at line 1 column 1")},
      {"stray byte", equipe, "}", syntax("expected value at line 1 column 1")},
      {"misspelt null", equipe, "nul", syntax("EOF while parsing a value at line 1 column 3")},
      {"misspelt true", equipe, "trve", syntax("expected ident at line 1 column 3")},

      // Object form.
      {"key case matters", equipe, R"({"Nom":"A"})",
       data("missing field `nom` at line 1 column 11")},
      {"duplicate", equipe, R"({"nom":"A","nom":"B"})",
       data("duplicate field `nom` at line 1 column 16")},
      {"duplicate after null", tournoi, R"({"nom":"T","nb_rondes":null,"nb_rondes":3})",
       data("duplicate field `nb_rondes` at line 1 column 39")},
      {"first missing field", joueur, "{}", data("missing field `prenom` at line 1 column 2")},
      {"second missing field", joueur, R"({"prenom":"a"})",
       data("missing field `nom` at line 1 column 14")},
      {"required after optional", tournoi, R"({"sport":"x"})",
       data("missing field `nom` at line 1 column 13")},
      {"trailing comma", equipe, R"({"nom":"A",})", syntax("trailing comma at line 1 column 12")},
      {"leading comma", equipe, R"({,"nom":"A"})",
       syntax("key must be a string at line 1 column 2")},
      {"number key", equipe, R"({1:2})", syntax("key must be a string at line 1 column 2")},
      {"missing colon", equipe, R"({"nom" "A"})", syntax("expected `:` at line 1 column 8")},
      {"missing comma", equipe, R"({"nom":"A" "x":1})",
       syntax("expected `,` or `}` at line 1 column 12")},
      {"open object", equipe, R"({"nom":"A")",
       syntax("EOF while parsing an object at line 1 column 10")},
      {"open object after comma", equipe, R"({"nom":"A",)",
       syntax("EOF while parsing a value at line 1 column 11")},
      {"eof before colon", equipe, R"({"nom")",
       syntax("EOF while parsing an object at line 1 column 6")},
      {"open brace", equipe, "{", syntax("EOF while parsing an object at line 1 column 1")},
      {"open string", equipe, R"({"nom":"abc)",
       syntax("nom: EOF while parsing a string at line 1 column 11")},
      {"open key", equipe, R"({"no)", syntax("EOF while parsing a string at line 1 column 4")},
      {"lines and columns", equipe, "{\n  \"nom\": 5\n}",
       data("nom: invalid type: integer `5`, expected a string at line 2 column 10")},

      // Array form.
      {"array too short", joueur, R"(["a"])",
       data("invalid length 1, expected struct NouveauJoueur with 2 elements at line 1 column 5")},
      {"array of 1 for 8", tournoi, R"(["T"])",
       data("invalid length 1, expected struct NouveauTournoi with 8 elements at line 1 column 5")},
      {"empty array", equipe, "[]",
       data("invalid length 0, expected struct NouvelleEquipe with 1 element at line 1 column 2")},
      {"array too long", joueur, R"(["a","b","c"])",
       syntax("trailing characters at line 1 column 10")},
      {"array trailing comma", joueur, R"(["a","b",])",
       syntax("trailing comma at line 1 column 10")},
      {"array trailing comma inside", joueur, R"(["a",])",
       syntax("trailing comma at line 1 column 6")},
      {"array missing comma", joueur, R"(["a" "b"])",
       syntax("expected `,` or `]` at line 1 column 6")},
      {"open array", joueur, R"(["a","b")", syntax("EOF while parsing a list at line 1 column 8")},
      {"array element path", equipe, "[5]",
       data("[0]: invalid type: integer `5`, expected a string at line 1 column 2")},
      {"array second element path", score, R"([1,"2"])",
       data(R"([1]: invalid type: string "2", expected i32 at line 1 column 6)")},

      // Texts.
      {"null text", equipe, R"({"nom":null})",
       data("nom: invalid type: null, expected a string at line 1 column 11")},
      {"number text", equipe, R"({"nom":-1.5})",
       data("nom: invalid type: floating point `-1.5`, expected a string at line 1 column 11")},
      {"map text", equipe, R"({"nom":{}})",
       data("nom: invalid type: map, expected a string at line 1 column 7")},
      {"sequence text", equipe, R"({"nom":[]})",
       data("nom: invalid type: sequence, expected a string at line 1 column 7")},
      {"misspelt true in value", equipe, R"({"nom":tru})",
       syntax("nom: expected ident at line 1 column 11")},
      {"bad escape", equipe, R"({"nom":"a\qb"})",
       syntax("nom: invalid escape at line 1 column 11")},
      {"bad hex escape", equipe, R"({"nom":"\u12g4"})",
       syntax("nom: invalid escape at line 1 column 13")},
      {"short hex escape", equipe, R"({"nom":"\u12)",
       syntax("nom: EOF while parsing a string at line 1 column 12")},
      {"control character", equipe, "{\"nom\":\"a\x01\"}",
       syntax("nom: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
              "column 10")},
      {"lone trailing surrogate", equipe, R"({"nom":"\udc00"})",
       syntax("nom: lone leading surrogate in hex escape at line 1 column 14")},
      {"leading surrogate alone", equipe, R"({"nom":"\ud800x"})",
       syntax("nom: unexpected end of hex escape at line 1 column 15")},
      {"leading surrogate then non-trailing", equipe, R"({"nom":"\ud800\u0041"})",
       syntax("nom: lone leading surrogate in hex escape at line 1 column 20")},
      {"surrogate pair", equipe, R"({"nom":"\ud83d\ude00"})", "OK"},
      {"invalid utf-8", equipe, "{\"nom\":\"\xff\"}",
       syntax("nom: invalid unicode code point at line 1 column 10")},
      {"invalid utf-8 in extra value", equipe, "{\"x\":\"\xff\",\"nom\":\"a\"}",
       syntax("x: invalid unicode code point at line 1 column 8")},
      {"string null is a text", tournoi, R"({"nom":"T","sport":"null"})", "OK"},
      {"string null is not an integer", tournoi, R"({"nom":"T","nb_rondes":"null"})",
       data(R"(nb_rondes: invalid type: string "null", expected i32 at line 1 column 29)")},

      // 32-bit integers.
      {"fraction", score, R"({"score_equipe_1":2.0,"score_equipe_2":1})",
       data(
           "score_equipe_1: invalid type: floating point `2.0`, expected i32 at line 1 column 21")},
      {"exponent", score, R"({"score_equipe_1":1e2,"score_equipe_2":1})",
       data("score_equipe_1: invalid type: floating point `100.0`, expected i32 at line 1 column "
            "21")},
      {"minus zero", score, R"({"score_equipe_1":-0,"score_equipe_2":1})",
       data("score_equipe_1: invalid type: floating point `-0.0`, expected i32 at line 1 column "
            "20")},
      {"quoted number", score, R"({"score_equipe_1":"25","score_equipe_2":1})",
       data(R"(score_equipe_1: invalid type: string "25", expected i32 at line 1 column 22)")},
      {"above i32", score, R"({"score_equipe_1":3000000000,"score_equipe_2":1})",
       data("score_equipe_1: invalid value: integer `3000000000`, expected i32 at line 1 column "
            "28")},
      {"below i32", score, R"({"score_equipe_1":-2147483649,"score_equipe_2":1})",
       data("score_equipe_1: invalid value: integer `-2147483649`, expected i32 at line 1 column "
            "29")},
      {"i32 bounds", score, R"({"score_equipe_1":-2147483648,"score_equipe_2":2147483647})", "OK"},
      {"beyond 64 bits", score, R"({"score_equipe_1":99999999999999999999,"score_equipe_2":1})",
       data("score_equipe_1: invalid type: floating point `1e20`, expected i32 at line 1 column "
            "38")},
      {"beyond negative 64 bits", score,
       R"({"score_equipe_1":-9223372036854775809,"score_equipe_2":1})",
       data("score_equipe_1: invalid type: floating point `-9.223372036854776e18`, expected i32 at "
            "line 1 column 38")},
      {"i64 minimum", score, R"({"score_equipe_1":-9223372036854775808,"score_equipe_2":1})",
       data("score_equipe_1: invalid value: integer `-9223372036854775808`, expected i32 at line 1 "
            "column 38")},
      {"boolean", score, R"({"score_equipe_1":true,"score_equipe_2":1})",
       data("score_equipe_1: invalid type: boolean `true`, expected i32 at line 1 column 22")},
      {"null integer", score, R"({"score_equipe_1":null,"score_equipe_2":1})",
       data("score_equipe_1: invalid type: null, expected i32 at line 1 column 22")},
      {"list integer", score, R"({"score_equipe_1":[1],"score_equipe_2":1})",
       data("score_equipe_1: invalid type: sequence, expected i32 at line 1 column 18")},
      {"leading zero", score, R"({"score_equipe_1":01,"score_equipe_2":1})",
       syntax("score_equipe_1: invalid number at line 1 column 20")},
      {"lone minus", score, R"({"score_equipe_1":-,"score_equipe_2":1})",
       syntax("score_equipe_1: invalid number at line 1 column 20")},
      {"point without digits", score, R"({"score_equipe_1":1.,"score_equipe_2":1})",
       syntax("score_equipe_1: invalid number at line 1 column 21")},
      {"exponent without digits", score, R"({"score_equipe_1":1e+,"score_equipe_2":1})",
       syntax("score_equipe_1: invalid number at line 1 column 22")},
      {"out of range", score, R"({"score_equipe_1":1e400,"score_equipe_2":1})",
       syntax("score_equipe_1: number out of range at line 1 column 23")},
      {"underflow reads as zero", score, R"({"score_equipe_1":1e-400,"score_equipe_2":1})",
       data(
           "score_equipe_1: invalid type: floating point `0.0`, expected i32 at line 1 column 24")},
      {"tiny fraction reads as zero", score,
       R"({"score_equipe_1":0.00001e-999,"score_equipe_2":1})",
       data(
           "score_equipe_1: invalid type: floating point `0.0`, expected i32 at line 1 column 30")},
      {"zero with a huge exponent", score, R"({"score_equipe_1":0e999999,"score_equipe_2":1})",
       data(
           "score_equipe_1: invalid type: floating point `0.0`, expected i32 at line 1 column 26")},
      {"huge integer", score, "{\"score_equipe_1\":1" + std::string(400, '0') + "}",
       syntax("score_equipe_1: number out of range at line 1 column 419")},
      {"huge with negative exponent", score, R"({"score_equipe_1":1234e-2,"score_equipe_2":1})",
       data("score_equipe_1: invalid type: floating point `12.34`, expected i32 at line 1 column "
            "25")},
      {"eof in number", score, R"({"score_equipe_1":-)",
       syntax("score_equipe_1: EOF while parsing a value at line 1 column 19")},
      {"eof before value", score, R"({"score_equipe_1":)",
       syntax("score_equipe_1: EOF while parsing a value at line 1 column 18")},
      {"optional integer given", tournoi, R"({"nom":"T","nb_rondes":2.5})",
       data("nb_rondes: invalid type: floating point `2.5`, expected i32 at line 1 column 26")},

      // Unsigned integers and lists.
      {"negative u32", phase, R"({"nb_qualifies_haut":-1,"mode_appariement":"classement"})",
       data("nb_qualifies_haut: invalid value: integer `-1`, expected u32 at line 1 column 23")},
      {"above u32", phase, R"({"nb_qualifies_haut":4294967296,"mode_appariement":"classement"})",
       data("nb_qualifies_haut: invalid value: integer `4294967296`, expected u32 at line 1 "
            "column 31")},
      {"u32 maximum", phase, R"({"nb_qualifies_haut":4294967295,"mode_appariement":"aleatoire"})",
       "OK"},
      {"negative set", sets, R"({"score_sets_equipe_1":[25,-3],"score_sets_equipe_2":[]})",
       data("score_sets_equipe_1[1]: invalid value: integer `-3`, expected u32 at line 1 column "
            "29")},
      {"null list", sets, R"({"score_sets_equipe_1":null,"score_sets_equipe_2":[]})",
       data("score_sets_equipe_1: invalid type: null, expected a sequence at line 1 column 27")},
      {"string list", sets, R"({"score_sets_equipe_1":"[1]","score_sets_equipe_2":[]})",
       data(R"(score_sets_equipe_1: invalid type: string "[1]", expected a sequence at line 1 )"
            R"(column 28)")},
      {"list trailing comma", sets, R"({"score_sets_equipe_1":[1,],"score_sets_equipe_2":[]})",
       syntax("score_sets_equipe_1: trailing comma at line 1 column 27")},
      {"list missing comma", sets, R"({"score_sets_equipe_1":[1 2],"score_sets_equipe_2":[]})",
       syntax("score_sets_equipe_1: expected `,` or `]` at line 1 column 27")},
      {"open list", sets, R"({"score_sets_equipe_1":[1,)",
       syntax("score_sets_equipe_1: EOF while parsing a value at line 1 column 26")},
      {"missing list", sets, R"({"score_sets_equipe_1":[]})",
       data("missing field `score_sets_equipe_2` at line 1 column 26")},
      {"list in array form", sets, R"([[1],[2,"x"]])",
       data(R"([1][1]: invalid type: string "x", expected u32 at line 1 column 11)")},

      // ModeAppariement.
      {"mode wrong case", phase, mode + R"("Classement"})",
       data("mode_appariement: unknown variant `Classement`, expected `classement` or `aleatoire` "
            "at line 1 column 54")},
      {"mode null", phase, mode + "null}",
       syntax("mode_appariement: expected value at line 1 column 43")},
      {"mode number", phase, mode + "1}",
       syntax("mode_appariement: expected value at line 1 column 43")},
      {"mode array", phase, mode + "[]}",
       syntax("mode_appariement: expected value at line 1 column 43")},
      {"mode object value not null", phase, mode + R"({"aleatoire":5}})",
       data("mode_appariement: invalid type: integer `5`, expected unit at line 1 column 56")},
      {"mode object unknown key", phase, mode + R"({"x":null}})",
       data("mode_appariement: unknown variant `x`, expected `classement` or `aleatoire` at line 1 "
            "column 46")},
      {"mode object number key", phase, mode + R"({1:null}})",
       data("mode_appariement: invalid type: integer `1`, expected variant identifier at line 1 "
            "column 44")},
      {"mode object second entry", phase, mode + R"({"aleatoire":null,"x":1}})",
       syntax("mode_appariement: expected value at line 1 column 59")},
      {"mode empty object", phase, mode + "{}}",
       syntax("mode_appariement: expected value at line 1 column 44")},

      // Values of extra keys are checked for well-formedness only.
      {"extra value trailing comma", equipe, R"({"x":[1,],"nom":"A"})",
       syntax("x: expected value at line 1 column 9")},
      {"extra value bad key", equipe, R"({"x":{1:2},"nom":"A"})",
       syntax("x: key must be a string at line 1 column 7")},
      {"extra value missing comma", equipe, R"({"x":{"a":1 "b":2},"nom":"A"})",
       syntax("x: expected `,` or `}` at line 1 column 13")},
      {"extra value open", equipe, R"({"x":[{"a":[)",
       syntax("x: EOF while parsing a list at line 1 column 12")},
      {"extra value bad number", equipe, R"({"x":01,"nom":"A"})",
       syntax("x: invalid number at line 1 column 7")},
      {"extra value huge number", equipe, R"({"x":1e999,"nom":"A"})", "OK"},
      {"extra value bad literal", equipe, R"({"x":nope,"nom":"A"})",
       syntax("x: expected ident at line 1 column 7")},
  };
  // Runs each row's decoder on its body and compares the whole status-and-message text; the row
  // label and body go into any failure message.
  for (const auto& c : cases) {
    EXPECT_EQ(c.decode(c.body), c.expected) << c.name << ": " << c.body;
  }
}

// from_json returns the value directly. These rows show key order does not matter, missing
// optionals become nullopt, and unknown keys are skipped.
TEST(Payloads, AcceptedValues) {
  const auto t = NouveauTournoi::from_json(
      R"({"nom":"Coupe","nb_joueurs_par_equipe":6,"nb_terrains":2,"x":[]})");
  // Field order here, taken from the debug test below, is nom, sport, nb_joueurs_par_equipe,
  // nb_rondes, nb_terrains, points_victoire, points_defaite, points_bye.
  EXPECT_EQ(t, (NouveauTournoi{"Coupe", std::nullopt, 6, std::nullopt, 2, std::nullopt,
                               std::nullopt, std::nullopt}));
  // An explicit null and a missing key give equal values.
  EXPECT_EQ(NouveauTournoi::from_json(R"({"nom":"T","sport":null,"nb_rondes":null})"),
            NouveauTournoi::from_json(R"({"nom":"T"})"));
  // An empty string stays a present value; it is not turned into nullopt.
  EXPECT_EQ(NouveauTournoi::from_json(R"({"nom":"T","sport":""})").sport,
            std::optional<std::string>(""));
  // The array form fills the eight fields by position.
  EXPECT_EQ(NouveauTournoi::from_json(R"(["T","foot",1,2,3,4,5,6])"),
            (NouveauTournoi{"T", "foot", 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(NouvelleEquipe::from_json(R"({"nom":"\u00c9quipe \"1\"\n\ud83d\ude00"})").nom,
            "Équipe \"1\"\n😀");
  EXPECT_EQ(NouveauJoueur::from_json(R"(["Élodie","Durand"])"),
            (NouveauJoueur{"Élodie", "Durand"}));
  EXPECT_EQ(SaisieScore::from_json(R"({"score_equipe_2":23,"score_equipe_1":25})"),
            (SaisieScore{25, 23}));
  EXPECT_EQ(LogFrontend::from_json(R"({"message":"m","level":"error","module":"ui"})"),
            (LogFrontend{"error", "ui", "m"}));
  // The object form with a null value picks the same variant as the plain text form.
  EXPECT_EQ(CreerPhaseFinaleRequest::from_json(
                R"({"nb_qualifies_haut":4,"mode_appariement":{"aleatoire":null}})"),
            (CreerPhaseFinaleRequest{4, ModeAppariement::Aleatoire}));
  EXPECT_EQ(CreerPhaseFinaleRequest::from_json(R"([8,"classement"])"),
            (CreerPhaseFinaleRequest{8, ModeAppariement::Classement}));
  // Spaces around list elements are skipped.
  EXPECT_EQ(SaisirScoreEliminatoireRequest::from_json(
                R"({"score_sets_equipe_1":[25,22,15],"score_sets_equipe_2":[ 20 , 25 , 13 ]})"),
            (SaisirScoreEliminatoireRequest{{25, 22, 15}, {20, 25, 13}}));
}

// debug prints the type name, then each field as name: value in declaration order. Optionals show
// as None or Some(value), and strings are quoted with quote, backslash, tab, newline and carriage
// return escaped.
TEST(Payloads, DebugForms) {
  EXPECT_EQ((SaisieScore{25, 23}).debug(),
            "SaisieScore { score_equipe_1: 25, score_equipe_2: 23 }");
  EXPECT_EQ((SaisieScore{-5, 0}).debug(), "SaisieScore { score_equipe_1: -5, score_equipe_2: 0 }");
  EXPECT_EQ((NouveauTournoi{"Coupe", std::nullopt, 6, std::nullopt, 2, std::nullopt, std::nullopt,
                            std::nullopt})
                .debug(),
            "NouveauTournoi { nom: \"Coupe\", sport: None, nb_joueurs_par_equipe: Some(6), "
            "nb_rondes: None, nb_terrains: Some(2), points_victoire: None, points_defaite: None, "
            "points_bye: None }");
  EXPECT_EQ(
      (NouveauTournoi{"T", "volley", -1, 3, 4, 3, 1, 2}).debug(),
      "NouveauTournoi { nom: \"T\", sport: Some(\"volley\"), nb_joueurs_par_equipe: Some(-1), "
      "nb_rondes: Some(3), nb_terrains: Some(4), points_victoire: Some(3), points_defaite: "
      "Some(1), points_bye: Some(2) }");
  EXPECT_EQ((NouvelleEquipe{"  Les \"Bleus\"\\"}).debug(),
            R"(NouvelleEquipe { nom: "  Les \"Bleus\"\\" })");
  EXPECT_EQ((ModifierEquipePayload{"a\tb\n\r\x01"}).debug(),
            R"(ModifierEquipePayload { nom: "a\tb\n\r\u{1}" })");
  // Non-ASCII text is printed unchanged, while the inner quote is still escaped.
  EXPECT_EQ((NouveauJoueur{"Élodie", "O\"Neil"}).debug(),
            R"(NouveauJoueur { prenom: "Élodie", nom: "O\"Neil" })");
}

TEST(Payloads, DeepNestingInExtraValuesCostsNoStack) {
  // An ignored value nested 200000 levels deep, followed by a valid nom; the body has to be
  // accepted.
  std::string deep =
      R"({"x":)" + std::string(200000, '[') + std::string(200000, ']') + R"(,"nom":"A"})";
  EXPECT_EQ(outcome<NouvelleEquipe>(deep), "OK");
  std::string open = R"({"x":)" + std::string(200000, '{');
  // `{"x":` takes columns 1 to 5 and the first brace sits at 6, so the second brace at column 7 is
  // where a string key was expected.
  EXPECT_EQ(outcome<NouvelleEquipe>(open), syntax("x: key must be a string at line 1 column 7"));
  std::string lists = R"({"x":)" + std::string(200000, '[');
  // The 200000 brackets fill columns 6 to 200005, so the end of input is reported at the last one.
  EXPECT_EQ(outcome<NouvelleEquipe>(lists),
            syntax("x: EOF while parsing a list at line 1 column 200005"));
}

}  // namespace
