#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/database.hpp"
#include "sql/error.hpp"
#include "sql/migrate.hpp"
#include "support.hpp"

namespace {

using db_test::scalar;
using db_test::text;

using Lines = std::vector<std::string>;

// Reads every row of `query` and joins its columns with "|", writing SQL NULL as the word NULL, so
// a row (1, NULL) becomes "1|NULL"; each column is read as text, so numbers appear as SQLite
// prints them.
Lines rows_of(sql::Connection& conn, const std::string& query) {
  Lines lines;
  sql::Statement s(conn, query);
  while (s.step()) {
    std::string line;
    for (int c = 0; c < s.column_count(); ++c) {
      if (c > 0) line += "|";
      line += s.is_null(c) ? std::string("NULL") : s.column_text(c);
    }
    lines.push_back(line);
  }
  return lines;
}

// Adds nothing to the fixture: each test gets a new database migrated by init_database in its own
// temporary directory.
class SchemaTest : public db_test::Database {};

TEST_F(SchemaTest, TablesAndColumnsAfterTheLastMigration) {
  // name|type|notnull|default|pk, in column order.
  const std::map<std::string, Lines> expected = {
      {"tournois",
       {"id|INTEGER|0|NULL|1", "nom|TEXT|1|NULL|0", "sport|TEXT|1|'volleyball'|0",
        "date_creation|TEXT|1|datetime('now')|0", "date_debut|TEXT|0|NULL|0",
        "date_fin|TEXT|0|NULL|0", "statut|TEXT|1|'configuration'|0", "nb_rondes|INTEGER|1|0|0",
        "nb_joueurs_par_equipe|INTEGER|1|4|0", "nb_terrains|INTEGER|1|1|0",
        "points_victoire|INTEGER|1|3|0", "points_defaite|INTEGER|1|1|0",
        "points_bye|INTEGER|1|1|0"}},
      {"equipes",
       {"id|INTEGER|0|NULL|1", "id_tournoi|INTEGER|1|NULL|0", "nom|TEXT|1|NULL|0",
        "points|INTEGER|1|0|0", "nb_victoires|INTEGER|1|0|0", "nb_defaites|INTEGER|1|0|0",
        "nb_byes|INTEGER|1|0|0", "buchholz|REAL|1|0.0|0", "buchholz_tronque|REAL|1|0.0|0"}},
      {"joueurs",
       {"id|INTEGER|0|NULL|1", "id_equipe|INTEGER|1|NULL|0", "prenom|TEXT|1|NULL|0",
        "nom|TEXT|1|NULL|0"}},
      {"rondes",
       {"id|INTEGER|0|NULL|1", "id_tournoi|INTEGER|1|NULL|0", "numero|INTEGER|1|NULL|0",
        "statut|TEXT|1|'en_attente'|0", "date_debut|TEXT|0|NULL|0", "date_fin|TEXT|0|NULL|0",
        "duree_pause_secondes|INTEGER|1|0|0", "pause_debut|TIMESTAMP|0|NULL|0"}},
      {"tours",
       {"id|INTEGER|0|NULL|1", "id_ronde|INTEGER|1|NULL|0", "numero|INTEGER|1|NULL|0",
        "statut|TEXT|1|'en_attente'|0", "date_debut|TEXT|0|NULL|0", "date_fin|TEXT|0|NULL|0"}},
      {"matchs",
       {"id|INTEGER|0|NULL|1", "id_ronde|INTEGER|1|NULL|0", "id_equipe_1|INTEGER|1|NULL|0",
        "id_equipe_2|INTEGER|0|NULL|0", "score_equipe_1|INTEGER|0|NULL|0",
        "score_equipe_2|INTEGER|0|NULL|0", "statut|TEXT|1|'en_attente'|0",
        "date_resultat|TEXT|0|NULL|0", "arbitre_equipe_id|INTEGER|0|NULL|0",
        "id_tour|INTEGER|0|NULL|0", "terrain_numero|INTEGER|0|NULL|0"}},
      {"app_logs",
       {"id|INTEGER|0|NULL|1", "timestamp|TEXT|1|datetime('now')|0", "level|TEXT|1|NULL|0",
        "module|TEXT|1|''|0", "message|TEXT|1|NULL|0", "context|TEXT|0|NULL|0"}},
      {"logs",
       {"id|INTEGER|0|NULL|1", "timestamp|TEXT|1|NULL|0", "level|TEXT|1|NULL|0",
        "module|TEXT|1|NULL|0", "message|TEXT|1|NULL|0",
        "created_at|DATETIME|0|datetime('now')|0"}},
      {"phases_finales",
       {"id|INTEGER|0|NULL|1", "id_tournoi|INTEGER|1|NULL|0", "statut|TEXT|1|'en_attente'|0",
        "nb_qualifies_haut|INTEGER|1|NULL|0", "mode_appariement|TEXT|1|'classement'|0",
        "date_creation|TEXT|1|datetime('now')|0"}},
      {"tours_eliminatoires",
       {"id|INTEGER|0|NULL|1", "id_phase_finale|INTEGER|1|NULL|0", "groupe|TEXT|1|NULL|0",
        "numero|INTEGER|1|NULL|0", "nom|TEXT|1|NULL|0", "statut|TEXT|1|'en_attente'|0",
        "nb_terrains|INTEGER|1|1|0"}},
      {"matchs_eliminatoires",
       {"id|INTEGER|0|NULL|1", "id_tour|INTEGER|1|NULL|0", "id_equipe_1|INTEGER|0|NULL|0",
        "id_equipe_2|INTEGER|0|NULL|0", "terrain_numero|INTEGER|0|NULL|0",
        "position_bracket|INTEGER|1|0|0", "est_bye|INTEGER|1|0|0", "gagnant_id|INTEGER|0|NULL|0",
        "score_sets_equipe_1|TEXT|0|NULL|0", "score_sets_equipe_2|TEXT|0|NULL|0",
        "statut|TEXT|1|'en_attente'|0"}},
      {"_korvane_migrations",
       {"version|BIGINT|0|NULL|1", "description|TEXT|1|NULL|0",
        "installed_on|TIMESTAMP|1|CURRENT_TIMESTAMP|0", "success|BOOLEAN|1|NULL|0",
        "checksum|BLOB|1|NULL|0", "execution_time|BIGINT|1|NULL|0"}},
  };
  // sqlite_sequence is left out because SQLite creates it itself for AUTOINCREMENT tables; it is
  // not declared by the migrations.
  Lines tables = rows_of(conn,
                         "SELECT name FROM sqlite_master WHERE type = 'table' "
                         "AND name <> 'sqlite_sequence' ORDER BY name");
  // std::map iterates its keys in byte order, the same order as ORDER BY name under SQLite's
  // default binary collation, so "_korvane_migrations" comes first because '_' sorts before every
  // lowercase letter.
  Lines expected_tables;
  for (const auto& [name, _] : expected) expected_tables.push_back(name);
  EXPECT_EQ(tables, expected_tables);
  for (const auto& [table, columns] : expected) {
    // "notnull" is quoted because it is an SQL keyword; dflt_value is the default's source text,
    // which is why string defaults keep their quotes and datetime('now') appears as written.
    EXPECT_EQ(rows_of(conn, fmt::format("SELECT name, type, \"notnull\", dflt_value, pk "
                                        "FROM pragma_table_info('{}') ORDER BY cid",
                                        table)),
              columns)
        << table;
  }
  // Every table but the bookkeeping one takes its ids from AUTOINCREMENT.
  EXPECT_EQ(scalar(conn,
                   "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                   "AND sql LIKE '%id INTEGER PRIMARY KEY AUTOINCREMENT%'"),
            11);
}

// Only _korvane_migrations gets an autoindex for its key, because an INTEGER PRIMARY KEY is the
// rowid itself while its BIGINT key is not.
TEST_F(SchemaTest, Indexes) {
  // table|index|unique|columns (DESC marked), explicit and UNIQUE-constraint indexes alike.
  const Lines expected = {
      "_korvane_migrations|sqlite_autoindex__korvane_migrations_1|1|version",
      "app_logs|idx_logs_level|0|level",
      "app_logs|idx_logs_timestamp|0|timestamp DESC",
      "equipes|idx_equipes_points|0|id_tournoi,points DESC",
      "equipes|idx_equipes_tournoi|0|id_tournoi",
      "equipes|sqlite_autoindex_equipes_1|1|id_tournoi,nom",
      "joueurs|idx_joueurs_equipe|0|id_equipe",
      "logs|idx_logs_created|0|created_at DESC",
      "logs|idx_logs_entries_level|0|level",
      "logs|idx_logs_entries_timestamp|0|timestamp",
      "matchs|idx_matchs_arbitre|0|arbitre_equipe_id",
      "matchs|idx_matchs_equipe1|0|id_equipe_1",
      "matchs|idx_matchs_equipe2|0|id_equipe_2",
      "matchs|idx_matchs_ronde|0|id_ronde",
      "matchs|idx_matchs_statut|0|id_ronde,statut",
      "matchs|idx_matchs_tour|0|id_tour",
      "phases_finales|sqlite_autoindex_phases_finales_1|1|id_tournoi",
      "rondes|idx_rondes_statut|0|id_tournoi,statut",
      "rondes|idx_rondes_tournoi|0|id_tournoi",
      "rondes|sqlite_autoindex_rondes_1|1|id_tournoi,numero",
      "tournois|idx_tournois_statut|0|statut",
      "tours|idx_tours_ronde|0|id_ronde",
      "tours|idx_tours_statut|0|id_ronde,statut",
      "tours|sqlite_autoindex_tours_1|1|id_ronde,numero",
      "tours_eliminatoires|sqlite_autoindex_tours_eliminatoires_1|1|id_phase_finale,groupe,numero",
  };
  EXPECT_EQ(
      rows_of(conn,
              "SELECT m.name, l.name, l.\"unique\", "
              "(SELECT group_concat(x.name || CASE WHEN x.desc THEN ' DESC' ELSE '' END, ',') "
              " FROM (SELECT * FROM pragma_index_xinfo(l.name) WHERE key = 1 "
              "       ORDER BY seqno) x) "
              "FROM sqlite_master m, pragma_index_list(m.name) l "
              "WHERE m.type = 'table' ORDER BY m.name, l.name"),
      expected);
}

// A reference declared without ON DELETE is reported by SQLite as NO ACTION, which refuses the
// parent's delete while a child row still points at it.
TEST_F(SchemaTest, ForeignKeys) {
  // table|column|parent|parent column|on delete
  const Lines expected = {
      "equipes|id_tournoi|tournois|id|CASCADE",
      "joueurs|id_equipe|equipes|id|CASCADE",
      "matchs|arbitre_equipe_id|equipes|id|NO ACTION",
      "matchs|id_equipe_1|equipes|id|NO ACTION",
      "matchs|id_equipe_2|equipes|id|NO ACTION",
      "matchs|id_ronde|rondes|id|CASCADE",
      "matchs|id_tour|tours|id|SET NULL",
      "matchs_eliminatoires|gagnant_id|equipes|id|NO ACTION",
      "matchs_eliminatoires|id_equipe_1|equipes|id|NO ACTION",
      "matchs_eliminatoires|id_equipe_2|equipes|id|NO ACTION",
      "matchs_eliminatoires|id_tour|tours_eliminatoires|id|CASCADE",
      "phases_finales|id_tournoi|tournois|id|CASCADE",
      "rondes|id_tournoi|tournois|id|CASCADE",
      "tours|id_ronde|rondes|id|CASCADE",
      "tours_eliminatoires|id_phase_finale|phases_finales|id|CASCADE",
  };
  // Rows are ordered by table then referencing column, matching the alphabetical order of the
  // expected lines.
  EXPECT_EQ(rows_of(conn,
                    "SELECT m.name, f.\"from\", f.\"table\", f.\"to\", f.on_delete "
                    "FROM sqlite_master m, pragma_foreign_key_list(m.name) f "
                    "WHERE m.type = 'table' ORDER BY m.name, f.\"from\""),
            expected);
}

TEST_F(SchemaTest, ChecksRefuseValuesOutsideTheirDomain) {
  // One row of each parent exists first, so the refused inserts below reach their CHECK and are
  // not stopped earlier by a foreign key.
  conn.execute(
      "INSERT INTO tournois (id, nom) VALUES (1, 'Tournoi');"
      "INSERT INTO equipes (id, id_tournoi, nom) VALUES (1, 1, 'A'), (2, 1, 'B');"
      "INSERT INTO rondes (id, id_tournoi, numero) VALUES (1, 1, 1);"
      "INSERT INTO tours (id, id_ronde, numero) VALUES (1, 1, 1);"
      "INSERT INTO phases_finales (id, id_tournoi, nb_qualifies_haut) VALUES (1, 1, 4);"
      "INSERT INTO tours_eliminatoires (id, id_phase_finale, groupe, numero, nom) "
      "VALUES (1, 1, 'haut', 1, 'Finale');");
  // Each statement differs from an accepted insert by a single value, such as a two-letter name, a
  // zero count or a status outside its list, including the old closed statuses termine and
  // terminee.
  const char* refused[] = {
      "INSERT INTO tournois (nom) VALUES ('ab')",
      "INSERT INTO tournois (nom, statut) VALUES ('Tournoi', 'termine')",
      "INSERT INTO tournois (nom, statut) VALUES ('Tournoi', 'terminee')",
      "INSERT INTO tournois (nom, nb_joueurs_par_equipe) VALUES ('Tournoi', 0)",
      "INSERT INTO tournois (nom, nb_joueurs_par_equipe) VALUES ('Tournoi', 21)",
      "INSERT INTO tournois (nom, nb_terrains) VALUES ('Tournoi', 0)",
      "INSERT INTO equipes (id_tournoi, nom) VALUES (1, '')",
      "INSERT INTO rondes (id_tournoi, numero) VALUES (1, 0)",
      "INSERT INTO rondes (id_tournoi, numero, statut) VALUES (1, 2, 'finie')",
      "INSERT INTO tours (id_ronde, numero) VALUES (1, 0)",
      "INSERT INTO matchs (id_ronde, id_equipe_1, score_equipe_1) VALUES (1, 1, -1)",
      "INSERT INTO matchs (id_ronde, id_equipe_1, score_equipe_2) VALUES (1, 1, -1)",
      "INSERT INTO matchs (id_ronde, id_equipe_1, statut) VALUES (1, 1, 'joue')",
      "INSERT INTO matchs (id_ronde, id_equipe_1, terrain_numero) VALUES (1, 1, 0)",
      "INSERT INTO app_logs (level, message) VALUES ('TRACE', 'x')",
      "INSERT INTO phases_finales (id_tournoi, nb_qualifies_haut, statut) VALUES (1, 2, 'x')",
      "INSERT INTO phases_finales (id_tournoi, nb_qualifies_haut, mode_appariement) "
      "VALUES (1, 2, 'tirage')",
      "INSERT INTO tours_eliminatoires (id_phase_finale, groupe, numero, nom) "
      "VALUES (1, 'milieu', 2, 'x')",
      "INSERT INTO matchs_eliminatoires (id_tour, est_bye) VALUES (1, 2)",
      "INSERT INTO matchs_eliminatoires (id_tour, statut) VALUES (1, 'en_cours')",
  };
  for (const char* statement : refused) {
    // Tags every failure reported in this iteration with the statement that caused it.
    SCOPED_TRACE(statement);
    try {
      conn.execute(statement);
      // Reached only when the statement went through.
      ADD_FAILURE() << "accepted";
    } catch (const sql::Error& e) {
      // The extended code pins the failure to a CHECK, so a NOT NULL or foreign-key failure would
      // fail the test as well.
      EXPECT_EQ(e.extended_code(), 275);  // SQLITE_CONSTRAINT_CHECK
    }
  }
}

TEST_F(SchemaTest, DeletingATournamentDeletesEverythingBelowIt) {
  // Tournament 2 and its team 3 are the control: the cascade from tournament 1 must leave them.
  conn.execute(
      "INSERT INTO tournois (id, nom) VALUES (1, 'Tournoi'), (2, 'Autre');"
      "INSERT INTO equipes (id, id_tournoi, nom) VALUES (1, 1, 'A'), (2, 1, 'B'), (3, 2, 'C');"
      "INSERT INTO joueurs (id_equipe, prenom, nom) VALUES (1, 'Léa', 'Dupont');"
      "INSERT INTO rondes (id, id_tournoi, numero) VALUES (1, 1, 1);"
      "INSERT INTO tours (id, id_ronde, numero) VALUES (1, 1, 1);"
      "INSERT INTO matchs (id_ronde, id_equipe_1, id_equipe_2, id_tour) VALUES (1, 1, 2, 1);"
      "INSERT INTO phases_finales (id, id_tournoi, nb_qualifies_haut) VALUES (1, 1, 2);"
      "INSERT INTO tours_eliminatoires (id, id_phase_finale, groupe, numero, nom) "
      "VALUES (1, 1, 'haut', 1, 'Finale');"
      "INSERT INTO matchs_eliminatoires (id_tour, id_equipe_1, id_equipe_2) VALUES (1, 1, 2);");
  // A team named by a match cannot go on its own.
  try {
    // Team 1 is named by a match and an elimination match through NO ACTION references, so its
    // delete fails even though its players alone would cascade.
    conn.execute("DELETE FROM equipes WHERE id = 1");
    ADD_FAILURE() << "deleted";
  } catch (const sql::Error& e) {
    EXPECT_EQ(e.extended_code(), 787);  // SQLITE_CONSTRAINT_FOREIGNKEY
  }
  // The tour's match stays, only losing its tour through SET NULL.
  conn.execute("DELETE FROM tours WHERE id = 1");
  EXPECT_EQ(text(conn, "SELECT id_tour FROM matchs"), "NULL");
  // The cascade runs tournois to equipes and joueurs, tournois to rondes to matchs and tours, and
  // tournois to phases_finales to tours_eliminatoires to matchs_eliminatoires; the NO ACTION
  // references to equipes do not block it, because SQLite checks them at the end of the statement,
  // when the referencing matches are gone too.
  conn.execute("DELETE FROM tournois WHERE id = 1");
  for (const char* table : {"equipes", "joueurs", "rondes", "matchs", "phases_finales",
                            "tours_eliminatoires", "matchs_eliminatoires"}) {
    // The filter "1" counts every row of the table; equipes alone is filtered to tournament 1
    // because team 3 of tournament 2 must remain.
    EXPECT_EQ(scalar(conn, fmt::format("SELECT COUNT(*) FROM {} WHERE {}", table,
                                       std::string(table) == "equipes" ? "id_tournoi = 1" : "1")),
              0)
        << table;
  }
  // Only team 3 of tournament 2 is left.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM equipes"), 1);
}

// A database as version 3 left it, with tournaments in the two old closed statuses.
TEST(MigrationFourTest, KeepsEveryChildRowWhenRebuildingTournois) {
  test_support::TempDir dir;
  const std::string path = (dir / "v3.db").string();
  {
    // The file is opened with plain connect options rather than init_database, so that only the
    // first three migrations run, the entries at indices 0 to 2 kept by the erase below.
    auto options = db::connect_options(path);
    sql::Connection conn = options.open();
    auto list = db::migrations();
    list.erase(list.begin() + 3, list.end());
    sql::run_migrations(conn, list);
    // Termine is accepted by version 3 while terminee needs the check turned off; tournament 5 is
    // inserted and deleted so that the AUTOINCREMENT counter stands at 5 while the highest id left
    // is 4.
    conn.execute(
        "INSERT INTO tournois (id, nom, statut, nb_terrains) VALUES "
        "(1, 'Printemps', 'termine', 2), (2, 'Été', 'en_cours', 3), (5, 'Effacé', 'inscription', "
        "1);"
        "PRAGMA ignore_check_constraints = ON;"
        "INSERT INTO tournois (id, nom, statut, date_debut) VALUES "
        "(4, 'Automne', 'terminee', '2024-03-01 09:15:00');"
        "PRAGMA ignore_check_constraints = OFF;"
        "DELETE FROM tournois WHERE id = 5;"
        "INSERT INTO equipes (id, id_tournoi, nom, nb_byes, nb_defaites) VALUES "
        "(1, 1, 'A', 2, 3), (2, 1, 'B', 2, 1), (3, 2, 'C', 0, 4), (4, 4, 'D', 1, 1);"
        "INSERT INTO joueurs (id, id_equipe, prenom, nom) VALUES (1, 1, 'Léa', 'Dupont'), "
        "(2, 4, 'Zoé', 'Martin');"
        "INSERT INTO rondes (id, id_tournoi, numero) VALUES (1, 1, 1), (2, 4, 1);"
        "INSERT INTO matchs (id, id_ronde, id_equipe_1, id_equipe_2, arbitre_equipe_id) VALUES "
        "(1, 1, 1, 2, NULL), (2, 2, 4, NULL, NULL);");
  }
  // The block above closed its connection; init_database now runs the remaining migrations on the
  // same file.
  auto pool = db::init_database(path);
  auto conn = pool->acquire();

  // Both old closed statuses become archive, while names, nb_terrains and date_debut pass through
  // the rebuild unchanged.
  EXPECT_EQ(
      rows_of(*conn, "SELECT id, nom, statut, nb_terrains, date_debut FROM tournois ORDER BY id"),
      (Lines{"1|Printemps|archive|2|NULL", "2|Été|en_cours|3|NULL",
             "4|Automne|archive|1|2024-03-01 09:15:00"}));
  // nb_byes is kept while nb_defaites is rewritten: A goes from 3 to 1 and D from 1 to 0, while B
  // and C keep 1 and 4.
  EXPECT_EQ(
      rows_of(*conn, "SELECT id, id_tournoi, nom, nb_byes, nb_defaites FROM equipes ORDER BY id"),
      (Lines{"1|1|A|2|1", "2|1|B|2|1", "3|2|C|0|4", "4|4|D|1|0"}));
  EXPECT_EQ(rows_of(*conn, "SELECT id, id_equipe FROM joueurs ORDER BY id"), (Lines{"1|1", "2|4"}));
  EXPECT_EQ(rows_of(*conn, "SELECT id, id_tournoi FROM rondes ORDER BY id"), (Lines{"1|1", "2|4"}));
  EXPECT_EQ(rows_of(*conn, "SELECT id, id_ronde, id_equipe_1, id_equipe_2 FROM matchs ORDER BY id"),
            (Lines{"1|1|1|2", "2|2|4|NULL"}));
  // An empty foreign_key_check means no child row points at a missing parent after the rebuild,
  // and foreign keys are enforced again afterwards.
  EXPECT_TRUE(rows_of(*conn, "PRAGMA foreign_key_check").empty());
  EXPECT_EQ(scalar(*conn, "PRAGMA foreign_keys"), 1);

  // Ids are never reused: the deleted tournament 5 keeps its id taken across the rebuild.
  conn->execute("INSERT INTO tournois (nom) VALUES ('Nouveau')");
  // The highest id is 4, so getting 6 rather than 5 shows that AUTOINCREMENT's counter of 5 came
  // through the rebuild.
  EXPECT_EQ(conn->last_insert_rowid(), 6);
  // The rebuilt table is the parent of the old children: cascades still run.
  conn->execute("DELETE FROM tournois WHERE id = 4");
  // Deleting tournament 4 removes team D with its player Zoé (two players down to one) and round 2
  // with its match (two matches down to one).
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM equipes WHERE id_tournoi = 4"), 0);
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM joueurs"), 1);
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM matchs"), 1);
  // The temporary table used for the rebuild is not left behind.
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'tournois_reconstruit'"),
            0);
}

}  // namespace
