/*
 * Checks AppError, an exception built through one factory per kind. For each kind it checks the
 * enum value, the variant name, the HTTP status, the French display text, what(), and the JSON
 * response made from name and display. It also checks JSON escaping in the body and that the error
 * can be thrown and caught as std::exception.
 */
#include "models/app_error.hpp"

#include <gtest/gtest.h>

namespace {

using models::AppError;

// Rows follow the kind enum's order, and the loop requires each kind's integer value to equal its
// row index.
TEST(AppError, VariantsStatusesTextsAndBodies) {
  const struct {
    AppError error;
    const char* name;
    unsigned status;
    const char* display;
  } cases[] = {
      {AppError::database("error returned from database: (code: 2067) UNIQUE constraint failed: "
                          "equipes.id_tournoi, equipes.nom"),
       "DatabaseError", 500,
       "Erreur de base de données : error returned from database: (code: 2067) UNIQUE constraint "
       "failed: equipes.id_tournoi, equipes.nom"},
      {AppError::not_found("Tournoi #7"), "NotFound", 404, "Ressource non trouvée : Tournoi #7"},
      {AppError::bad_request(""), "BadRequest", 400, "Requête invalide : "},
      {AppError::conflict("déjà"), "Conflict", 409, "Conflit : déjà"},
      {AppError::unprocessable("statut"), "UnprocessableEntity", 422,
       "Opération non autorisée : statut"},
      {AppError::internal("Ronde introuvable après reprise"), "InternalError", 500,
       "Erreur interne du serveur : Ronde introuvable après reprise"},
      {AppError::config("missing field `x`"), "ConfigError", 500,
       "Erreur de configuration : missing field `x`"},
  };
  int order = 0;
  for (const auto& c : cases) {
    // order counts 0, 1, 2… in step with the rows, so reordering either the rows or the enum fails
    // here.
    EXPECT_EQ(static_cast<int>(c.error.kind()), order++);
    EXPECT_EQ(c.error.name(), c.name);
    EXPECT_EQ(c.error.status(), c.status);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_STREQ(c.error.what(), c.display);
    // into_response gives the kind's status and a compact JSON body, with "error" before
    // "message".
    const auto response = c.error.into_response();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body,
              std::string("{\"error\":\"") + c.name + "\",\"message\":\"" + c.display + "\"}");
  }
}

TEST(AppError, BodyIsCompactUtf8WithJsonEscapes) {
  EXPECT_EQ(AppError::not_found("Tournoi #7").body(),
            R"({"error":"NotFound","message":"Ressource non trouvée : Tournoi #7"})");
  const auto quoted = AppError::bad_request("nom \"x\"\nligne\\2\t\x01");
  EXPECT_EQ(quoted.display(), "Requête invalide : nom \"x\"\nligne\\2\t\x01");
  EXPECT_EQ(quoted.body(),
            R"({"error":"BadRequest","message":"Requête invalide : nom \"x\"\nligne\\2\t\u0001"})");
  // payload returns the text given to the factory, without the kind's prefix.
  EXPECT_EQ(AppError::conflict("x").payload(), "x");
}

TEST(AppError, IsThrownAndCaughtAsAnException) {
  try {
    throw AppError::unprocessable("La ronde #3 ne peut pas être clôturée");
  } catch (const std::exception& e) {
    // what() read through the std::exception reference gives the same prefixed display text as
    // display().
    EXPECT_STREQ(e.what(), "Opération non autorisée : La ronde #3 ne peut pas être clôturée");
  }
}

}  // namespace
