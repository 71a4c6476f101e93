#pragma once

// The one form of a change: a single write unit that does the change and gathers, from what it
// read there, its reply and what it announces (its log line, its events). Only the change
// itself holds the database's write turn: the change takes its place in the order of the
// commits there, and once the turn has passed on, its events' texts and its reply's text are
// written side by side with the next writers; the announcements then go out in the order of the
// commits (db::write). Nothing after the commit can turn a stored change into an error answer,
// which a client retrying would apply twice: a failure to announce is logged, not answered.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/app_state.hpp"
#include "api/evenement.hpp"
#include "api/handler.hpp"
#include "json/writer.hpp"

namespace sql {
class Connection;
}

namespace api {

// One thing a stored change says. It may be said on another thread, after the change's reply
// has gone: it holds copies of what it says, never references to the work's locals.
class Annonce {
 public:
  // Said as it is (a log line).
  template <class F>
  requires std::is_invocable_v<F&> Annonce(F dire) : dire_(std::move(dire)) {}

  // On the change's own thread, outside the turn and the order: the event's text.
  void preparer() noexcept;
  // In the order of the commits.
  void dire();

 private:
  friend Annonce diffusion(const AppState& state, EvenementWs evenement);
  Annonce() = default;

  std::function<void()> dire_;
  // For an event: where it goes, what it says, and its text once written.
  std::shared_ptr<ws::Hub> hub_;
  std::optional<EvenementWs> evenement_;
  std::optional<std::string> texte_;
};

// What a change answers: a reply made by its work, or one made once the turn has passed on,
// from values the work read and handed over (a large JSON tree, the standings, is then never
// built inside the turn).
class Reponse {
 public:
  template <class R>
  requires std::is_constructible_v<Reply, R&&> Reponse(R&& faite)
      : faite_(std::forward<R>(faite)) {}

  // The body that `construire` gives, answered with `statut`; `construire` owns what it reads.
  static Reponse apres(unsigned statut, std::function<json::Value()> construire);

  // The reply, made now if it was left for later.
  Reply faite() &&;
  // What it answers, known before it is made.
  unsigned statut() const;

 private:
  Reponse() = default;

  Reply faite_;
  unsigned statut_ = 200;
  std::function<json::Value()> construire_;
};

// What a change's work hands back.
struct Changement {
  Reponse reponse;
  // What the stored change says, in the order given. Each is said even when one before it
  // failed, and none may touch the database.
  std::vector<Annonce> annonces;
};

// Runs `travail` in one write unit; once the turn has passed on, makes the reply and writes its
// text, and hands the announcements in; answers the reply. A failure of `travail` leaves
// nothing stored and passes on; once the change is stored, a reply that cannot be made or
// written (memory ran out) answers its status alone, and is logged.
Reply changer(const AppState& state, const std::function<Changement(sql::Connection&)>& travail);

// The announcement that publishes `evenement` on the state's hub; its text is written before it
// joins the order of the commits.
Annonce diffusion(const AppState& state, EvenementWs evenement);

}  // namespace api
