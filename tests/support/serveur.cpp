/*
 * Runs a server under test in a temporary directory and reads its database file directly.
 * DossierServeur writes the static page and seeds the file before the server starts. Serveur then
 * starts the server there and, on first use, opens its own pool on the same file under mutex_. It
 * also runs the queries that tests use to read stored state.
 */
#include "support/serveur.hpp"

#include <optional>
#include <stdexcept>

#include "db/database.hpp"
#include "json/writer.hpp"
#include "sql/pool.hpp"
#include "sql/row.hpp"
#include "sql/statement.hpp"
#include "support/files.hpp"

namespace test_support {

namespace {

std::filesystem::path fichier_base(const std::filesystem::path& dossier) {
  return dossier / "data" / "tournoi.db";
}

KorvaneServer::Options options_serveur(Environment env) {
  KorvaneServer::Options o;
  o.env = {{"KORVANE_WORKER_THREADS", "4"}};
  for (auto& e : env) o.env.push_back(std::move(e));
  return o;
}

std::string texte_colonne(const sql::ColumnValue& v) {
  switch (v.storage_class()) {
    case sql::StorageClass::Null:
      return "NULL";
    case sql::StorageClass::Integer:
      return std::to_string(v.as_int64());
    case sql::StorageClass::Real:
      return json::format_real(v.as_double());
    // Text and blob columns both land here and are written as their raw bytes.
    default:
      return std::string(v.as_bytes());
  }
}

}  // namespace

DossierServeur::DossierServeur(const std::function<void(Graine&)>& semer) {
  write_file(dossier_ / "static/html/index.html", "<h1>Korvane</h1>");
  // Without a seeding function no pool is opened here; with one, its pool is closed before the
  // server starts on the directory.
  if (semer) {
    auto pool = db::init_database(fichier_base(dossier_.path()).string());
    Graine graine(pool);
    semer(graine);
    pool->close();
  }
}

// Bases are built in declaration order, so DossierServeur has made and seeded the directory before
// KorvaneServer starts the server in it.
Serveur::Serveur(Options options)
    : DossierServeur(options.semer),
      KorvaneServer(dossier(), options_serveur(std::move(options.env))) {
  if (!process().running()) {
    throw std::runtime_error("the server did not start: " + process().err());
  }
}

Serveur::~Serveur() {
  std::lock_guard lock(mutex_);
  if (base_) base_->close();
  base_.reset();
}

HttpResponse Serveur::appel(std::string_view methode, std::string_view cible,
                            std::string_view corps) {
  return ClientApi(port()).appel(methode, cible, corps);
}

sql::Pool& Serveur::base() {
  std::lock_guard lock(mutex_);
  if (!base_) base_ = db::init_database(fichier_base(dossier()).string());
  return *base_;
}

// base() runs before mutex_ is taken here because it locks the same non-recursive mutex itself;
// the lock below only guards the copy of base_.
Graine Serveur::graine() {
  base();
  std::lock_guard lock(mutex_);
  return Graine(base_);
}

void Serveur::executer(const std::string& sql) {
  auto c = base().acquire();
  c->execute(sql);
}

std::int64_t Serveur::entier(const std::string& sql) {
  auto c = base().acquire();
  sql::Statement s(*c, sql);
  if (!s.step()) throw std::runtime_error("no row: " + sql);
  return s.row().get_at<std::int64_t>(0);
}

std::vector<std::vector<std::int64_t>> Serveur::entiers(const std::string& sql) {
  auto c = base().acquire();
  sql::Statement s(*c, sql);
  std::vector<std::vector<std::int64_t>> lignes;
  while (s.step()) {
    const sql::Row row = s.row();
    auto& ligne = lignes.emplace_back();
    for (int i = 0; i < row.column_count(); ++i) ligne.push_back(row.get_at<std::int64_t>(i));
  }
  return lignes;
}

std::string Serveur::instantane() {
  auto c = base().acquire();
  std::string out;
  // A fixed table order, rows sorted by id and a '|' after each column make two dumps equal only
  // when the stored rows and values are equal.
  for (const char* table : {"rondes", "tours", "matchs", "equipes"}) {
    out += table;
    out += ":\n";
    sql::Statement s(*c, std::string("SELECT * FROM ") + table + " ORDER BY id");
    while (s.step()) {
      const sql::Row row = s.row();
      for (int i = 0; i < row.column_count(); ++i) {
        out += texte_colonne(row.value(i));
        out += '|';
      }
      out += '\n';
    }
  }
  return out;
}

std::vector<std::string> Serveur::paires(std::int64_t id_ronde) {
  auto c = base().acquire();
  sql::Statement s(*c,
                   "SELECT e1.nom, e2.nom FROM matchs m JOIN equipes e1 ON e1.id = m.id_equipe_1 "
                   "LEFT JOIN equipes e2 ON e2.id = m.id_equipe_2 WHERE m.id_ronde = ? "
                   "ORDER BY m.id");
  s.bind(1, id_ronde);
  std::vector<std::string> r;
  while (s.step()) {
    const sql::Row row = s.row();
    // The LEFT JOIN leaves the second name NULL for a match with no second team, and that is
    // written as "bye": team E alone gives "E-bye".
    r.push_back(row.get_at<std::string>(0) + "-" +
                row.get_at<std::optional<std::string>>(1).value_or("bye"));
  }
  return r;
}

}  // namespace test_support
