#pragma once

// The one form of a change: a single write unit that does the change and builds, from what it
// read there, the whole reply; once the commit has succeeded, and before the next writer's turn,
// the change's announcement (its log line and its events) goes out. So events leave in the order
// of the commits, and nothing after the commit can turn a stored change into an error answer,
// which a client retrying would apply twice: the reply is already written, and a failure of the
// announcement is logged, not answered.

#include <functional>
#include <vector>

#include "api/app_state.hpp"
#include "api/evenement.hpp"
#include "api/handler.hpp"

namespace sql {
class Connection;
}

namespace api {

// What a change's work hands back.
struct Changement {
  Reply reponse;
  // What the stored change says (its log line, its event), in the order given. Each runs even
  // when one before it failed, and none may touch the database. They run after the work's locals
  // are gone: they hold copies of what they say, not references to them.
  std::vector<std::function<void()>> annonces;
};

// Runs `travail` in one write unit, the reply written there (any JSON value of it turned into
// its text), then the announcements; answers the reply. A failure of `travail` leaves nothing
// stored and passes on.
Reply changer(const AppState& state, const std::function<Changement(sql::Connection&)>& travail);

// The announcement that publishes `evenement` on the state's hub (`state` outlives it).
std::function<void()> diffusion(const AppState& state, EvenementWs evenement);

}  // namespace api
