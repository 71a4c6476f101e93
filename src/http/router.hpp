#pragma once

// The route table: methods bound to path patterns. Patterns are '/'-separated segments,
// each a literal compared exactly (case-sensitive) or `:name`, which matches any one
// non-empty segment. Where a literal and a parameter could both match, the literal wins.
// A path that no pattern matches is not the router's business: the server sends it to the
// static files. This header stays free of Asio and Beast: the api module includes it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"

namespace http {

// The /ws hand-over; defined in http/upgrade.hpp (Beast types), opaque here.
struct UpgradeHandler;

class Router {
 public:
  // A route handler: runs synchronously, start to finish, with the request span entered.
  // Exceptions that escape it become a bare 500.
  using Handler = std::function<Response(Request&)>;

  // Where a handler runs: on the blocking pool (it may wait: the database, a file), or at
  // once on the connection's I/O thread, for a handler that never waits on anything.
  enum class Runs { Blocking, Inline };

  // Binds `method` on `pattern`. Declaring the same method twice on a pattern replaces it.
  void add(std::string_view method, std::string_view pattern, Handler handler,
           Runs runs = Runs::Blocking);
  // Binds GET on `pattern` to a connection-taking handler (the WebSocket upgrade).
  void add_upgrade(std::string_view pattern, std::shared_ptr<const UpgradeHandler> handler);

  struct Match {
    enum class Kind { NotFound, MethodNotAllowed, Handler, Upgrade };
    Kind kind = Kind::NotFound;
    const Handler* handler = nullptr;               // Kind::Handler
    Runs runs = Runs::Blocking;                     // Kind::Handler
    std::shared_ptr<const UpgradeHandler> upgrade;  // Kind::Upgrade
    std::vector<std::string> params;                // raw `:param` values, in order
    std::string allow;                              // Kind::MethodNotAllowed: "GET,HEAD,PUT"
    bool head_as_get = false;                       // a HEAD served by the GET handler
  };

  // Finds the route of `path` (the path part of the target, not decoded) and its handler
  // for `method`. HEAD uses the GET handler when the route declares no HEAD of its own.
  Match match(std::string_view method, std::string_view path) const;

  bool empty() const noexcept { return routes_.empty(); }

 private:
  struct Entry {
    std::string method;
    Handler handler;
    std::shared_ptr<const UpgradeHandler> upgrade;
    bool is_upgrade = false;
    Runs runs = Runs::Blocking;
  };
  struct Route {
    std::string pattern;
    std::vector<std::string> segments;
    std::vector<Entry> entries;
  };
  Route& route_for(std::string_view pattern);

  std::vector<Route> routes_;
};

}  // namespace http
