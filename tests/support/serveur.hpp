#pragma once

// The real server in its own temporary directory, driven the way an organiser's browser and
// the referees drive it: JSON calls (Api, on a fresh connection each, from any thread), its
// console (KorvaneServer), and its database file for seeding and reading stored state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/api.hpp"
#include "support/graine.hpp"
#include "support/korvane_server.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

// The directory made (and seeded) before the server starts in it.
class DossierServeur {
 public:
  explicit DossierServeur(const std::function<void(Graine&)>& semer);
  const std::filesystem::path& dossier() const { return dossier_.path(); }

 private:
  TempDir dossier_;
};

class Serveur : public DossierServeur, public KorvaneServer, public Api {
 public:
  struct Options {
    // Added to the defaults (4 worker threads, so that races overlap).
    Environment env = {};
    // Seeds the database file before the server starts (and reads it).
    std::function<void(Graine&)> semer = {};
  };

  Serveur() : Serveur(Options{}) {}
  // Throws when the server does not start.
  explicit Serveur(Options options);
  ~Serveur() override;
  Serveur(const Serveur&) = delete;
  Serveur& operator=(const Serveur&) = delete;

  // On a fresh connection: safe from any thread.
  HttpResponse appel(std::string_view methode, std::string_view cible,
                     std::string_view corps = {}) override;

  // A pool on the server's database file, opened on first use.
  sql::Pool& base();
  // Seeding while the server runs.
  Graine graine();
  // Runs SQL on the file (schema changes and set-up beyond the repositories).
  void executer(const std::string& sql);
  // One integer column of the first row.
  std::int64_t entier(const std::string& sql);
  // Every row of integer columns.
  std::vector<std::vector<std::int64_t>> entiers(const std::string& sql);
  // Every row of rondes, tours, matchs and equipes, as text: two equal dumps, same stored state.
  std::string instantane();
  // The round's matches by id: "A-B" or "E-bye", with the teams' names.
  std::vector<std::string> paires(std::int64_t id_ronde);

 private:
  std::mutex mutex_;
  std::shared_ptr<sql::Pool> base_;
};

// A test suite sharing one server, seeded in its SetUpTestSuite (`serveur_`, deleted in its
// TearDownTestSuite), with calls to it by path.
template <class Suite>
class AvecServeur : public ::testing::Test {
 protected:
  static HttpResponse post(const std::string& cible, const std::string& corps = {}) {
    return serveur_->post(cible, corps);
  }
  static HttpResponse get(const std::string& cible) { return serveur_->get(cible); }

  inline static Serveur* serveur_ = nullptr;
};

}  // namespace test_support
