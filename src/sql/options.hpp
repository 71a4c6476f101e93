#pragma once

// How connections are opened: the file, the open mode, the busy timeout and the PRAGMAs that
// every new connection runs before it is handed out. Built from a "sqlite:" address.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql/connection.hpp"

namespace sql {

struct ConnectOptions {
  // The file as sqlite3_open_v2 gets it (decoded from the address).
  std::string filename;
  // The database lives in memory: it exists only as long as its one connection.
  bool in_memory = false;
  bool read_only = false;
  bool create_if_missing = false;
  bool immutable = false;
  std::optional<std::string> vfs;
  std::chrono::milliseconds busy_timeout{0};
  // Run as one batch "PRAGMA name = value; ..." in this order right after opening.
  std::vector<std::pair<std::string, std::string>> pragmas;

  // Reads an address: "sqlite:" (or "sqlite://") then the path, percent-escapes decoded, and
  // after "?" the parameters mode (ro, rw, rwc, memory), cache (private, shared), immutable
  // (true, false, 1, 0) and vfs. The exact path ":memory:" means an in-memory database.
  // Throws sql::Error "error with configuration: ..." for an unknown parameter or value, or a
  // path whose escapes do not decode to UTF-8.
  static ConnectOptions parse(std::string_view address);

  // Sets a PRAGMA, replacing the value of one already set and keeping its place.
  ConnectOptions& pragma(std::string name, std::string value);

  // Opens one connection: the file, the busy timeout, then the PRAGMA batch. Throws
  // sql::Error; a connection whose batch fails is closed, not returned.
  Connection open() const;

  // The PRAGMA batch as it runs.
  std::string pragma_batch() const;
};

}  // namespace sql
