// Records read from real SQLite result rows: columns by name, strict storage classes, NULLs,
// and the access layer's failure texts.

#include <sqlite3.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "models/equipe.hpp"
#include "models/match_.hpp"
#include "models/phase_finale.hpp"
#include "models/ronde.hpp"
#include "models/tour.hpp"
#include "models/tournoi.hpp"
#include "models/views.hpp"
#include "sql/error.hpp"
#include "sql/row.hpp"

namespace {

// One query on an in-memory database, positioned on its first row.
class Query {
 public:
  // Opens a private in-memory database, prepares the SELECT and steps once, so each Query holds at
  // most its first row. The result of sqlite3_open is not checked. A prepare failure is reported
  // as a test failure but does not throw, and leaves stmt_ null and has_row_ false.
  explicit Query(const std::string& select) {
    sqlite3_open(":memory:", &db_);
    if (sqlite3_prepare_v2(db_, select.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << select;
      return;
    }
    has_row_ = sqlite3_step(stmt_) == SQLITE_ROW;
  }
  // Finalizes before closing so the statement no longer holds the connection. Finalizing a null
  // statement, after a failed prepare, is a no-op in SQLite.
  ~Query() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }
  // The class owns the raw handles, so a copy would finalize and close them twice.
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Each call builds a new Row over the same stepped statement, so repeated calls see the same
  // first row. A query that produced no row is flagged as a test failure here, not hidden.
  sql::Row row() const {
    EXPECT_TRUE(has_row_);
    return sql::Row(stmt_, sql::column_names_of(stmt_));
  }
  bool has_row() const { return has_row_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool has_row_ = false;
};

// Runs the read and returns the sql::Error text, so a test can compare whole messages. Exceptions
// of other types propagate. A read that succeeds returns the "no failure" marker, which makes the
// EXPECT_EQ mismatch show plainly.
template <class F>
std::string failure_of(F&& read) {
  try {
    read();
  } catch (const sql::Error& e) {
    return e.what();
  }
  return "no failure";
}

// Shared tournament columns with two "{}" holes, first for date_creation and then for statut, so
// each test varies only the value under test.
constexpr const char* kTournoiColumns =
    "5 AS id, 'Coupe' AS nom, 'volleyball' AS sport, {} AS date_creation, "
    "'2024-03-02 08:00:00.120' AS date_debut, NULL AS date_fin, {} AS statut, 3 AS nb_rondes, "
    "4 AS nb_joueurs_par_equipe, 2 AS nb_terrains, 3 AS points_victoire, 1 AS points_defaite, "
    "2 AS points_bye";

// Fills the holes in order, because each find takes the first remaining "{}". The leading 'extra'
// AS autre column puts an unmodelled column at position 0, so the records must look fields up by
// name, not by index.
std::string tournoi_select(const std::string& date_creation, const std::string& statut) {
  std::string s = kTournoiColumns;
  s.replace(s.find("{}"), 2, date_creation);
  s.replace(s.find("{}"), 2, statut);
  return "SELECT 'extra' AS autre, " + s;
}

// to_ordered keeps the record's field order, while to_value emits keys in alphabetical order.
// Stored "2024-03-01 09:15:00" is written with a T, and the fractional ".120" is kept.
TEST(Rows, TournoiReadAndWrittenInBothForms) {
  Query q(tournoi_select("'2024-03-01 09:15:00'", "'inscription'"));
  const auto t = models::tournoi::Tournoi::from_row(q.row());
  EXPECT_EQ(t.id, 5);
  EXPECT_EQ(t.statut, models::tournoi::StatutTournoi::Inscription);
  EXPECT_FALSE(t.date_fin.has_value());
  EXPECT_EQ(json::dump(t.to_ordered()),
            R"({"id":5,"nom":"Coupe","sport":"volleyball","date_creation":"2024-03-01T09:15:00",)"
            R"("date_debut":"2024-03-02T08:00:00.120","date_fin":null,"statut":"inscription",)"
            R"("nb_rondes":3,"nb_joueurs_par_equipe":4,"nb_terrains":2,"points_victoire":3,)"
            R"("points_defaite":1,"points_bye":2})");
  EXPECT_EQ(json::dump(t.to_value()),
            R"({"date_creation":"2024-03-01T09:15:00","date_debut":"2024-03-02T08:00:00.120",)"
            R"("date_fin":null,"id":5,"nb_joueurs_par_equipe":4,"nb_rondes":3,"nb_terrains":2,)"
            R"("nom":"Coupe","points_bye":2,"points_defaite":1,"points_victoire":3,)"
            R"("sport":"volleyball","statut":"inscription"})");
  // An explicit status is passed through, and the body is the ordered form. The overload without
  // an argument gives 200.
  const auto response = t.into_response(201);
  EXPECT_EQ(response.status, 201u);
  EXPECT_EQ(response.body, json::dump(t.to_ordered()));
  EXPECT_EQ(t.into_response().status, 200u);
}

// Every case is a full select. Only the message differs, so each expected text pins the column
// name and the decoder's exact wording.
TEST(Rows, DecodingFailures) {
  const struct {
    const char* name;
    std::string select;
    const char* expected;
  } cases[] = {
      {"stored status that names no variant", tournoi_select("'2024-03-01 09:15:00'", "'terminee'"),
       R"(error occurred while decoding column "statut": invalid value "terminee" for enum StatutTournoi)"},
      {"NULL status", tournoi_select("'2024-03-01 09:15:00'", "NULL"),
       R"(error occurred while decoding column "statut": invalid value "" for enum StatutTournoi)"},
      {"status stored as a number", tournoi_select("'2024-03-01 09:15:00'", "1"),
       "error occurred while decoding column \"statut\": mismatched types; type "
       "`korvane::models::tournoi::StatutTournoi` (as SQL type `TEXT`) is not compatible with SQL "
       "type `INTEGER`"},
      {"status with quotes", tournoi_select("'2024-03-01 09:15:00'", "'a\"b'"),
       R"(error occurred while decoding column "statut": invalid value "a\"b" for enum StatutTournoi)"},
      {"unreadable date-time", tournoi_select("'01/03/2024'", "'inscription'"),
       R"(error occurred while decoding column "date_creation": invalid datetime: 01/03/2024)"},
      {"NULL date_creation", tournoi_select("NULL", "'inscription'"),
       R"(error occurred while decoding column "date_creation": invalid datetime: )"},
      {"date-time as a BLOB", tournoi_select("x'00'", "'inscription'"),
       "error occurred while decoding column \"date_creation\": mismatched types; type "
       "`korvane::models::datetime::DateTime` (as SQL type `DATETIME`) is not compatible with SQL "
       "type `BLOB`"},
      {"date-time out of range", tournoi_select("99999999999999", "'inscription'"),
       R"(error occurred while decoding column "date_creation": invalid datetime: 99999999999999)"},
      {"missing column",
       "SELECT 1 AS id, 2 AS id_tournoi, 'A' AS nom, 0 AS points, 0 AS nb_victoires, "
       "0 AS nb_defaites, 0 AS nb_byes, 0.0 AS buchholz",
       "no column found for name: buchholz_tronque"},
  };
  // A fresh Query per case keeps each failure on its own database.
  for (const auto& c : cases) {
    Query q(c.select);
    // The missing-column select lacks buchholz_tronque, so it is decoded as an Equipe; the other
    // cases are tournaments.
    if (std::string(c.name) == "missing column") {
      EXPECT_EQ(failure_of([&] { models::equipe::Equipe::from_row(q.row()); }), c.expected);
    } else {
      EXPECT_EQ(failure_of([&] { models::tournoi::Tournoi::from_row(q.row()); }), c.expected)
          << c.name;
    }
  }
}

// Covers the primitive readers against each SQLite storage class. Integers, reals, text, blobs and
// NULL each appear once, plus edge values for range, UTF-8 and booleans.
TEST(Rows, StorageClassesOfPrimitiveFields) {
  Query q(
      "SELECT 7 AS i, 2.5 AS r, 'texte' AS t, NULL AS n, 4294967296 AS big, x'41' AS b, "
      "'é' AS accent, CAST(x'61ff' AS TEXT) AS bad_utf8, CAST(x'61e282' AS TEXT) AS cut_utf8, "
      "1 AS flag, 0 AS off, -3 AS minus");
  const auto row = q.row();
  EXPECT_EQ(row.get<std::int64_t>("i"), 7);
  // The same INTEGER 7 reads as both 64-bit and 32-bit, because it fits either width.
  EXPECT_EQ(row.get<std::int32_t>("i"), 7);
  EXPECT_EQ(row.get<double>("r"), 2.5);
  EXPECT_EQ(row.get<std::string>("t"), "texte");
  EXPECT_EQ(row.get<std::string>("accent"), "é");
  EXPECT_EQ(row.get<bool>("flag"), true);
  EXPECT_EQ(row.get<bool>("off"), false);
  // Any nonzero INTEGER is true, so -3 reads like 1.
  EXPECT_EQ(row.get<bool>("minus"), true);
  // NULL in a non-optional field reads as zero or empty; in an optional one as absent.
  EXPECT_EQ(row.get<std::int64_t>("n"), 0);
  EXPECT_EQ(row.get<std::int32_t>("n"), 0);
  EXPECT_EQ(row.get<double>("n"), 0.0);
  EXPECT_EQ(row.get<std::string>("n"), "");
  EXPECT_EQ(row.get<bool>("n"), false);
  // The optional reader maps NULL to nullopt. A present value comes back wrapped, as "texte" does
  // on the next line.
  EXPECT_EQ(row.get<std::optional<std::int64_t>>("n"), std::nullopt);
  EXPECT_EQ(row.get<std::optional<std::string>>("t"), std::optional<std::string>("texte"));
  // Positional access: column 0 here is i, so the result is 7.
  EXPECT_EQ(row.get_at<std::int64_t>(0), 7);

  // Each entry is a read that must throw, with its exact message. The lambdas capture row by
  // reference and run inside failure_of.
  const struct {
    std::function<void()> read;
    const char* expected;
  } failures[] = {
      {[&] { row.get<std::int64_t>("r"); },
       "error occurred while decoding column \"r\": mismatched types; type `i64` (as SQL type "
       "`INTEGER`) is not compatible with SQL type `REAL`"},
      {[&] { row.get<std::int64_t>("t"); },
       "error occurred while decoding column \"t\": mismatched types; type `i64` (as SQL type "
       "`INTEGER`) is not compatible with SQL type `TEXT`"},
      {[&] { row.get<std::int32_t>("b"); },
       "error occurred while decoding column \"b\": mismatched types; type `i32` (as SQL type "
       "`INTEGER`) is not compatible with SQL type `BLOB`"},
      {[&] { row.get<double>("i"); },
       "error occurred while decoding column \"i\": mismatched types; type `f64` (as SQL type "
       "`REAL`) is not compatible with SQL type `INTEGER`"},
      {[&] { row.get<std::string>("i"); },
       "error occurred while decoding column \"i\": mismatched types; type "
       "`String` (as SQL type `TEXT`) is not compatible with SQL type `INTEGER`"},
      {[&] { row.get<bool>("t"); },
       "error occurred while decoding column \"t\": mismatched types; type `bool` (as SQL "
       "type "
       "`BOOLEAN`) is not compatible with SQL type `TEXT`"},
      {[&] { row.get<std::optional<std::int64_t>>("t"); },
       "error occurred while decoding column \"t\": mismatched types; type `i64` (as SQL type "
       "`INTEGER`) is not compatible with SQL type `TEXT`"},
      {[&] { row.get<std::int32_t>("big"); },
       "error occurred while decoding column \"big\": integer 4294967296 out of range for i32"},
      {[&] { row.get<std::string>("bad_utf8"); },
       "error occurred while decoding column \"bad_utf8\": invalid utf-8 sequence of 1 bytes from "
       "index 1"},
      {[&] { row.get<std::string>("cut_utf8"); },
       "error occurred while decoding column \"cut_utf8\": incomplete utf-8 byte sequence from "
       "index 1"},
      {[&] { row.get<std::string>("absent"); }, "no column found for name: absent"},
      {[&] { row.get_at<std::string>(0); },
       "error occurred while decoding column 0: mismatched types; type "
       "`String` (as SQL type `TEXT`) is not compatible with SQL type `INTEGER`"},
  };
  // All failures are checked in one loop. A read that wrongly succeeds shows up as "no failure".
  for (const auto& f : failures) EXPECT_EQ(failure_of(f.read), f.expected);
}

// Status text must match a variant byte for byte, with no case folding or trimming. Error messages
// escape control characters, so a newline appears as \n.
TEST(Rows, StatusReadingIsExact) {
  const struct {
    const char* stored;
    const char* expected;
  } cases[] = {
      {"'EN_COURS'", R"(invalid value "EN_COURS" for enum StatutRonde)"},
      {"' en_cours'", R"(invalid value " en_cours" for enum StatutRonde)"},
      {"'termine'", R"(invalid value "termine" for enum StatutRonde)"},
      {"'a' || char(10) || 'b'", R"(invalid value "a\nb" for enum StatutRonde)"},
  };
  // Each stored value is spliced unquoted into the select, so the cases can use SQL expressions
  // such as char(10).
  for (const auto& c : cases) {
    Query q(std::string("SELECT 1 AS id, 1 AS id_tournoi, 1 AS numero, ") + c.stored +
            " AS statut, NULL AS date_debut, NULL AS date_fin, 0 AS duree_pause_secondes, NULL AS "
            "pause_debut");
    EXPECT_EQ(failure_of([&] { models::ronde::Ronde::from_row(q.row()); }),
              std::string("error occurred while decoding column \"statut\": ") + c.expected);
  }
  // Spellings differ per enum: "terminee" is rejected for StatutMatch, though a Tour reads it
  // later and a match reads "termine".
  Query match_query("SELECT 'terminee' AS statut");
  EXPECT_EQ(
      failure_of([&] { match_query.row().get<models::match_::StatutMatch>("statut"); }),
      R"(error occurred while decoding column "statut": invalid value "terminee" for enum StatutMatch)");
  Query groupe_query("SELECT 'Haut' AS groupe");
  EXPECT_EQ(
      failure_of([&] { groupe_query.row().get<models::phase_finale::GroupeBracket>("groupe"); }),
      R"(error occurred while decoding column "groupe": invalid value "Haut" for enum GroupeBracket)");
}

// One column per accepted date-time form. Text is tried with and without T or seconds, an INTEGER
// is read as Unix seconds, and a REAL as a Julian day.
TEST(Rows, DateTimeColumnForms) {
  Query q(
      "SELECT '2024-03-01T09:15:00+02:00' AS a, '2024-03-01 09:15' AS b, 1709284500 AS c, "
      "2460370.875 AS d, 'nope' AS e, 1e300 AS f, NULL AS g");
  const auto row = q.row();
  using models::datetime::DateTime;
  // The +02:00 offset is dropped, not applied, so the wall time 09:15 is kept.
  EXPECT_EQ(row.get<DateTime>("a").to_db_text(), "2024-03-01 09:15:00");
  EXPECT_EQ(row.get<DateTime>("b").to_db_text(), "2024-03-01 09:15:00");
  // 1709284500 is 1709251200 (2024-03-01 00:00 UTC) plus 33300 seconds (9 h 15 min), giving
  // 09:15:00.
  EXPECT_EQ(row.get<DateTime>("c").to_db_text(), "2024-03-01 09:15:00");
  // 2460371.0 is 2024-03-01 at noon, and 0.125 of a day earlier is 3 hours, giving 09:00:00.
  EXPECT_EQ(row.get<DateTime>("d").to_db_text(), "2024-03-01 09:00:00");
  EXPECT_EQ(row.get<std::optional<DateTime>>("g"), std::nullopt);
  EXPECT_EQ(failure_of([&] { row.get<DateTime>("e"); }),
            R"(error occurred while decoding column "e": invalid datetime: nope)");
  // Only the leading 68 characters are compared, which ends right after "1e+300", so any text
  // after the rendered number is not pinned.
  EXPECT_EQ(failure_of([&] { row.get<DateTime>("f"); }).substr(0, 68),
            R"(error occurred while decoding column "f": invalid datetime: 1e+300)");
}

// Equipe and Joueur are checked in both JSON forms, then Ronde and Tour through to_value.
TEST(Rows, EquipeJoueurRondeTour) {
  Query equipe(
      "SELECT 3 AS id, 1 AS id_tournoi, 'Les Bleus' AS nom, 6 AS points, 2 AS nb_victoires, "
      "1 AS nb_defaites, 1 AS nb_byes, 0.0 AS buchholz, 7.5 AS buchholz_tronque");
  auto e = models::equipe::Equipe::from_row(equipe.row());
  // A whole-number double such as buchholz 0.0 is written with its decimal point, not as 0.
  EXPECT_EQ(json::dump(e.to_ordered()),
            R"({"id":3,"id_tournoi":1,"nom":"Les Bleus","points":6,"nb_victoires":2,)"
            R"("nb_defaites":1,"nb_byes":1,"buchholz":0.0,"buchholz_tronque":7.5})");
  EXPECT_EQ(json::dump(e.to_value()),
            R"({"buchholz":0.0,"buchholz_tronque":7.5,"id":3,"id_tournoi":1,"nb_byes":1,)"
            R"("nb_defaites":1,"nb_victoires":2,"nom":"Les Bleus","points":6})");
  EXPECT_EQ(e.into_response(201).body, json::dump(e.to_ordered()));
  // A NaN cannot be written as a JSON number, so it comes out as null.
  e.buchholz = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(json::dump(e.to_value()).substr(0, 16), R"({"buchholz":null)");

  // The columns are selected in a different order from the output, which shows from_row reads them
  // by name.
  Query joueur("SELECT 'Élodie' AS prenom, 'Durand' AS nom, 9 AS id, 3 AS id_equipe");
  const auto j = models::equipe::Joueur::from_row(joueur.row());
  EXPECT_EQ(json::dump(j.to_ordered()),
            R"({"id":9,"id_equipe":3,"prenom":"Élodie","nom":"Durand"})");
  EXPECT_EQ(json::dump(j.to_value()), R"({"id":9,"id_equipe":3,"nom":"Durand","prenom":"Élodie"})");
  EXPECT_EQ(j.into_response(201).status, 201u);

  Query ronde(
      "SELECT 4 AS id, 1 AS id_tournoi, 2 AS numero, 'en_cours' AS statut, "
      "'2024-03-01 09:15:00' AS date_debut, NULL AS date_fin, 125 AS duree_pause_secondes, "
      "'2024-03-01 10:00:00.5' AS pause_debut");
  const auto r = models::ronde::Ronde::from_row(ronde.row());
  // pause_debut stored with ".5" is written with millisecond precision as ".500".
  EXPECT_EQ(json::dump(r.to_value()),
            R"({"date_debut":"2024-03-01T09:15:00","date_fin":null,"duree_pause_secondes":125,)"
            R"("id":4,"id_tournoi":1,"numero":2,"pause_debut":"2024-03-01T10:00:00.500",)"
            R"("statut":"en_cours"})");
  // The copy keeps the original intact. An absent optional date is still emitted, as an explicit
  // null key.
  auto not_paused = r;
  not_paused.pause_debut.reset();
  EXPECT_NE(json::dump(not_paused.to_value()).find(R"("pause_debut":null)"), std::string::npos);

  Query tour(
      "SELECT 8 AS id, 4 AS id_ronde, 1 AS numero, 'terminee' AS statut, NULL AS date_debut, "
      "'2024-03-01 11:00:00' AS date_fin");
  // Tour accepts "terminee", the spelling Ronde and Match reject.
  const auto t = models::tour::Tour::from_row(tour.row());
  EXPECT_EQ(json::dump(t.to_value()),
            R"({"date_debut":null,"date_fin":"2024-03-01T11:00:00","id":8,"id_ronde":4,)"
            R"("numero":1,"statut":"terminee"})");
}

// Bye matches carry NULL opponent, score and tour columns, which must read as empty optionals.
TEST(Rows, MatchesAndTheirViews) {
  Query bye(
      "SELECT 11 AS id, 4 AS id_ronde, 3 AS id_equipe_1, NULL AS id_equipe_2, NULL AS "
      "score_equipe_1, NULL AS score_equipe_2, 'bye' AS statut, NULL AS date_resultat, NULL AS "
      "arbitre_equipe_id, NULL AS id_tour, NULL AS terrain_numero");
  const auto m = models::match_::Match::from_row(bye.row());
  EXPECT_EQ(m.statut, models::match_::StatutMatch::Bye);
  // Each optional converts to false when empty, so one expression checks all four.
  EXPECT_FALSE(m.id_equipe_2 || m.id_tour || m.score_equipe_1 || m.score_equipe_2);

  Query joined(
      "SELECT 12 AS id, 4 AS id_ronde, 3 AS id_equipe_1, 'A' AS nom_equipe_1, 5 AS id_equipe_2, "
      "'B' AS nom_equipe_2, 25 AS score_equipe_1, 23 AS score_equipe_2, 'termine' AS statut, "
      "7 AS arbitre_equipe_id, 8 AS id_tour, 1 AS tour_numero, 2 AS terrain_numero");
  // The joined view adds team names and tour_numero to the match columns, all read by name.
  const auto avec = models::match_::MatchAvecEquipes::from_row(joined.row());
  EXPECT_EQ(json::dump(avec.to_value()),
            R"({"arbitre_equipe_id":7,"id":12,"id_equipe_1":3,"id_equipe_2":5,"id_ronde":4,)"
            R"("id_tour":8,"nom_equipe_1":"A","nom_equipe_2":"B","score_equipe_1":25,)"
            R"("score_equipe_2":23,"statut":"termine","terrain_numero":2,"tour_numero":1})");

  Query joined_bye(
      "SELECT 11 AS id, 4 AS id_ronde, 3 AS id_equipe_1, 'A' AS nom_equipe_1, NULL AS "
      "id_equipe_2, NULL AS nom_equipe_2, NULL AS score_equipe_1, NULL AS score_equipe_2, 'bye' AS "
      "statut, NULL AS arbitre_equipe_id, NULL AS id_tour, NULL AS tour_numero, NULL AS "
      "terrain_numero");
  const auto avec_bye = models::match_::MatchAvecEquipes::from_row(joined_bye.row());
  // The static overload over a list serializes to a JSON array. Every empty optional is kept as a
  // null key.
  EXPECT_EQ(json::dump(models::match_::MatchAvecEquipes::to_value({avec_bye})),
            R"([{"arbitre_equipe_id":null,"id":11,"id_equipe_1":3,"id_equipe_2":null,)"
            R"("id_ronde":4,"id_tour":null,"nom_equipe_1":"A","nom_equipe_2":null,)"
            R"("score_equipe_1":null,"score_equipe_2":null,"statut":"bye","terrain_numero":null,)"
            R"("tour_numero":null}])");

  Query history(
      "SELECT 11 AS id, 4 AS id_ronde, 2 AS ronde_numero, NULL AS id_adversaire, NULL AS "
      "nom_adversaire, NULL AS score_equipe, NULL AS score_adversaire, 'bye' AS statut");
  const auto ligne = models::match_::LigneHistorique::from_row(history.row());
  // from_ligne combines the row with a separately computed result string, written under the
  // "resultat" key.
  const auto h = models::match_::MatchHistorique::from_ligne(ligne, "bye");
  EXPECT_EQ(json::dump(h.to_value()),
            R"({"id":11,"id_adversaire":null,"id_ronde":4,"nom_adversaire":null,)"
            R"("resultat":"bye","ronde_numero":2,"score_adversaire":null,"score_equipe":null,)"
            R"("statut":"bye"})");
}

TEST(Rows, StandingsAndStatistics) {
  // Built directly without a query. The braced values follow the field order of LigneClassement:
  // id, nom, points, victories, defeats, byes, buchholz, truncated buchholz, diff_points, rang.
  models::LigneClassement l{3, "A", 6, 2, 0, 1, 4.0, 2.5, 12, 1};
  EXPECT_EQ(json::dump(l.to_value()),
            R"({"buchholz":4.0,"buchholz_tronque":2.5,"diff_points":12,"id":3,"nb_byes":1,)"
            R"("nb_defaites":0,"nb_victoires":2,"nom":"A","points":6,"rang":1})");
  // An empty list serializes to an empty array, not to null.
  EXPECT_EQ(json::dump(models::LigneClassement::to_value({})), "[]");
  // Infinity, like NaN, has no JSON number form and is written as null.
  l.buchholz = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::dump(models::LigneClassement::to_value({l})).substr(0, 18),
            R"([{"buchholz":null,)");

  Query stats(
      "SELECT 10 AS nb_matchs_total, 6 AS nb_matchs_joues, 1 AS nb_matchs_byes, 3 AS "
      "nb_matchs_en_attente");
  // The counts are compared as a whole record, which needs equality on StatistiquesMatchs.
  const auto s = models::StatistiquesMatchs::from_row(stats.row());
  EXPECT_EQ(s, (models::StatistiquesMatchs{10, 6, 1, 3}));
}

// Covers final-phase records, the pointer form of from_row, the nested bracket response and the
// error response.
TEST(Rows, FinalPhaseRecordsAndBracketView) {
  Query phase(
      "SELECT 1 AS id, 5 AS id_tournoi, 'en_cours' AS statut, 4 AS nb_qualifies_haut, "
      "'aleatoire' AS mode_appariement, '2024-05-01 10:00:00' AS date_creation");
  // p comes from one row() call, and the second call reads the same first row, so both decodings
  // must be equal.
  const auto p = models::phase_finale::PhaseFinale::from_row(phase.row());
  const auto row = phase.row();
  EXPECT_EQ(models::phase_finale::PhaseFinale::from_row(&row), p);
  // The pointer overload returns an optional, and a null pointer gives nullopt without touching a
  // row.
  EXPECT_EQ(models::phase_finale::PhaseFinale::from_row(nullptr), std::nullopt);
  // date_creation keeps its space form here, unlike the T form of Tournoi.
  EXPECT_EQ(json::dump(p.to_value()),
            R"({"date_creation":"2024-05-01 10:00:00","id":1,"id_tournoi":5,)"
            R"("mode_appariement":"aleatoire","nb_qualifies_haut":4,"statut":"en_cours"})");

  Query tour(
      "SELECT 2 AS id, 1 AS id_phase_finale, 'haut' AS groupe, 1 AS numero, 'Demi-finales' AS "
      "nom, 'en_cours' AS statut, 2 AS nb_terrains");
  const auto t = models::phase_finale::TourEliminatoire::from_row(tour.row());
  EXPECT_EQ(json::dump(t.to_value()),
            R"({"groupe":"haut","id":2,"id_phase_finale":1,"nb_terrains":2,)"
            R"("nom":"Demi-finales","numero":1,"statut":"en_cours"})");

  Query scored(
      "SELECT 3 AS id, 2 AS id_tour, 10 AS id_equipe_1, 11 AS id_equipe_2, 1 AS terrain_numero, "
      "0 AS position_bracket, 0 AS est_bye, 10 AS gagnant_id, '[25,22,15]' AS "
      "score_sets_equipe_1, '[20,25,13]' AS score_sets_equipe_2, 'termine' AS statut");
  // The set scores are read as text and passed through as strings, not parsed into arrays.
  const auto m = models::phase_finale::MatchEliminatoire::from_row(scored.row());
  EXPECT_EQ(json::dump(m.to_value()),
            R"({"est_bye":false,"gagnant_id":10,"id":3,"id_equipe_1":10,"id_equipe_2":11,)"
            R"("id_tour":2,"position_bracket":0,"score_sets_equipe_1":"[25,22,15]",)"
            R"("score_sets_equipe_2":"[20,25,13]","statut":"termine","terrain_numero":1})");

  Query bye(
      "SELECT 4 AS id, 2 AS id_tour, 12 AS id_equipe_1, NULL AS id_equipe_2, NULL AS "
      "terrain_numero, 1 AS position_bracket, 1 AS est_bye, 12 AS gagnant_id, NULL AS "
      "score_sets_equipe_1, NULL AS score_sets_equipe_2, 'termine' AS statut");
  // est_bye stored as INTEGER 1 reads as true.
  const auto b = models::phase_finale::MatchEliminatoire::from_row(bye.row());
  EXPECT_TRUE(b.est_bye);

  // Text in est_bye fails, because the bool reader accepts only INTEGER storage.
  Query est_bye_text(
      "SELECT 4 AS id, 2 AS id_tour, NULL AS id_equipe_1, NULL AS id_equipe_2, NULL AS "
      "terrain_numero, 1 AS position_bracket, 'oui' AS est_bye, NULL AS gagnant_id, NULL AS "
      "score_sets_equipe_1, NULL AS score_sets_equipe_2, 'en_attente' AS statut");
  EXPECT_EQ(
      failure_of([&] { models::phase_finale::MatchEliminatoire::from_row(est_bye_text.row()); }),
      "error occurred while decoding column \"est_bye\": mismatched types; type `bool` (as "
      "SQL type `BOOLEAN`) is not compatible with SQL type `TEXT`");

  // Positional initialization in field order: id 5, tour 6, no teams or court, position 0, not a
  // bye, no winner, no set scores, waiting.
  models::phase_finale::MatchEliminatoire unknown{
      5,
      6,
      std::nullopt,
      std::nullopt,
      std::nullopt,
      0,
      false,
      std::nullopt,
      std::nullopt,
      std::nullopt,
      models::phase_finale::StatutMatchEliminatoire::EnAttente};
  // Braced as phase, then the upper groups (tour t with matches m and b), then the lower groups
  // (tour 6 with the unknown match).
  const models::phase_finale::PhaseFinaleAvecBracket view{
      p,
      {{{t, {m, b}}}},
      {{{{6, 1, models::phase_finale::GroupeBracket::Bas, 1, "Finale",
          models::phase_finale::StatutPhaseFinale::EnAttente, 1},
         {unknown}}}}};
  // The view has a single response form, and its body nests each record in field order, not in
  // alphabetical order.
  const auto response = view.into_response();
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(
      response.body,
      R"({"phase":{"id":1,"id_tournoi":5,"statut":"en_cours","nb_qualifies_haut":4,)"
      R"("mode_appariement":"aleatoire","date_creation":"2024-05-01 10:00:00"},)"
      R"("haut":{"tours":[{"tour":{"id":2,"id_phase_finale":1,"groupe":"haut","numero":1,)"
      R"("nom":"Demi-finales","statut":"en_cours","nb_terrains":2},"matchs":[)"
      R"({"id":3,"id_tour":2,"id_equipe_1":10,"id_equipe_2":11,"terrain_numero":1,)"
      R"("position_bracket":0,"est_bye":false,"gagnant_id":10,"score_sets_equipe_1":"[25,22,15]",)"
      R"("score_sets_equipe_2":"[20,25,13]","statut":"termine"},)"
      R"({"id":4,"id_tour":2,"id_equipe_1":12,"id_equipe_2":null,"terrain_numero":null,)"
      R"("position_bracket":1,"est_bye":true,"gagnant_id":12,"score_sets_equipe_1":null,)"
      R"("score_sets_equipe_2":null,"statut":"termine"}]}]},)"
      R"("bas":{"tours":[{"tour":{"id":6,"id_phase_finale":1,"groupe":"bas","numero":1,)"
      R"("nom":"Finale","statut":"en_attente","nb_terrains":1},"matchs":[)"
      R"({"id":5,"id_tour":6,"id_equipe_1":null,"id_equipe_2":null,"terrain_numero":null,)"
      R"("position_bracket":0,"est_bye":false,"gagnant_id":null,"score_sets_equipe_1":null,)"
      R"("score_sets_equipe_2":null,"statut":"en_attente"}]}]}})");

  // Empty groups still produce their "tours" arrays, so the response shape does not depend on the
  // data.
  const models::phase_finale::PhaseFinaleAvecBracket empty{p, {}, {}};
  EXPECT_NE(empty.into_response().body.find(R"("haut":{"tours":[]},"bas":{"tours":[]})"),
            std::string::npos);
  // The static overload maps an AppError to its status and to an error/message body. A not_found
  // error gives 404 with the French prefix before the given text.
  const auto error = models::phase_finale::PhaseFinaleAvecBracket::into_response(
      models::AppError::not_found("Phase finale du tournoi #5"));
  EXPECT_EQ(error.status, 404u);
  EXPECT_EQ(
      error.body,
      R"({"error":"NotFound","message":"Ressource non trouvée : Phase finale du tournoi #5"})");
}

}  // namespace
