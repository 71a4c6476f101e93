/*
 * Writes an event as compact JSON, turning a null data into {}, and publishes it through state.tx
 * only when that is set.
 */
#include "api/evenement.hpp"

#include "ws/hub.hpp"

namespace api {

std::string EvenementWs::texte() const {
  json::Value objet = json::Value::object();
  objet["data"] = data.is_null() ? json::Value::object() : data;
  objet["type"] = type;
  return json::dump(objet);
}

void diffuser(const AppState& state, const EvenementWs& evenement) {
  if (state.tx) (void)state.tx->publish(evenement.texte());
}

}  // namespace api
