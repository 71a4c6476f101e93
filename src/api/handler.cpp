#include "api/handler.hpp"

#include "sql/error.hpp"

namespace api::handler {

namespace {

http::Response json_ou_erreur(unsigned status, const json::Value& valeur) {
  // A value that cannot be written is the server's fault, told in plain text.
  try {
    return http::Response::json(status, json::dump(valeur));
  } catch (const std::exception& e) {
    return http::Response::text(500, e.what());
  }
}

}  // namespace

http::Response repondre(Succes succes) {
  struct Visiteur {
    http::Response operator()(const json::Value& v) const { return json_ou_erreur(200, v); }
    http::Response operator()(const std::pair<unsigned, json::Value>& p) const {
      return json_ou_erreur(p.first, p.second);
    }
    http::Response operator()(models::JsonResponse& r) const {
      return http::Response::json(r.status, std::move(r.body));
    }
    http::Response operator()(const Statut& s) const { return http::Response::empty(s.code); }
  };
  return std::visit(Visiteur{}, succes);
}

http::Response repondre(const models::AppError& erreur) {
  auto forme = erreur.into_response();
  return http::Response::json(forme.status, std::move(forme.body));
}

http::Response executer(const Descripteur& d, const std::function<void(logging::Span&)>& champs,
                        const std::function<Succes()>& logique) {
  std::optional<Succes> succes;
  std::optional<models::AppError> erreur;
  {
    logging::Span span;
    if (d.span && logging::enabled(logging::Level::Info, d.cible)) {
      span = logging::Span(logging::Level::Info, d.cible, d.nom);
      champs(span);
    }
    auto entre = span.enter();
    try {
      succes.emplace(logique());
    } catch (const models::AppError& e) {
      erreur.emplace(e);
    } catch (const sql::Error& e) {
      // The SQL layer's failures reach the client as database errors.
      erreur.emplace(models::AppError::database(e.what()));
    }
  }  // the span closes before the answer is built
  if (erreur) return repondre(*erreur);
  return repondre(std::move(*succes));
}

}  // namespace api::handler
