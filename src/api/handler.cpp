#include "api/handler.hpp"

#include <fmt/format.h>

#include <optional>

#include "sql/error.hpp"

namespace api::handler {

namespace {

// Anything but an AppError or a failure of the SQL layer is a fault of ours: it is logged where
// it happened, inside the handler's span, and answered as InternalError.
models::AppError internal_failure(const Descriptor& d, std::string_view what) {
  KV_ERROR(d.target, fmt::format("Erreur interne dans {} : {}", d.name, what));
  return models::AppError::internal(std::string(what));
}

}  // namespace

Reply written(Reply reply) {
  if (const auto* value = std::get_if<json::Value>(&reply)) {
    return models::JsonResponse{200, json::dump(*value)};
  }
  if (const auto* paired = std::get_if<std::pair<unsigned, json::Value>>(&reply)) {
    return models::JsonResponse{paired->first, json::dump(paired->second)};
  }
  return reply;
}

http::Response respond(Reply reply) {
  // A value that cannot be written is the server's fault.
  try {
    reply = written(std::move(reply));
  } catch (const std::exception& e) {
    return respond(models::AppError::internal(e.what()));
  }
  if (const auto* empty = std::get_if<EmptyReply>(&reply)) {
    return http::Response::empty(empty->status);
  }
  auto& body = std::get<models::JsonResponse>(reply);
  return http::Response::json(body.status, std::move(body.body));
}

http::Response respond(const models::AppError& error) {
  auto form = error.into_response();
  return http::Response::json(form.status, std::move(form.body));
}

namespace detail {

void record_id(logging::Span& span, std::int64_t id) {
  span.record("id", logging::display(std::to_string(id)));
}

void record_entity(logging::Span& span, std::string_view entity_field, std::int64_t id) {
  if (!entity_field.empty()) span.record(entity_field, id);
}

}  // namespace detail

http::Response run(const Descriptor& d, const std::function<void(logging::Span&)>& fields,
                   const std::function<Reply()>& logic) {
  std::optional<Reply> reply;
  std::optional<models::AppError> error;
  {
    logging::Span span;
    if (d.span && logging::enabled(logging::Level::Info, d.target)) {
      span = logging::Span(logging::Level::Info, d.target, d.name);
      fields(span);
    }
    auto entered = span.enter();
    try {
      reply.emplace(logic());
    } catch (const models::AppError& e) {
      error.emplace(e);
    } catch (const sql::Error& e) {
      // The one place where the SQL layer's failures become their answer.
      error.emplace(models::AppError::database(e.what()));
    } catch (const std::exception& e) {
      error.emplace(internal_failure(d, e.what()));
    } catch (...) {
      error.emplace(internal_failure(d, "exception inconnue"));
    }
  }  // the span closes before the answer is built
  if (error) return respond(*error);
  return respond(std::move(*reply));
}

}  // namespace api::handler
