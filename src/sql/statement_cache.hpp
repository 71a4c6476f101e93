#pragma once

// The prepared statements of one connection that are not in use, by their SQL text. Preparing
// costs more than running most of the application's statements, and the application runs the
// same few dozen texts over and over.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3_stmt;

namespace sql::detail {

class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { close(); }

  // A finished statement of `sql`, ready to bind and run, or nullptr. `key` is set to the
  // cache's own copy of the text, to hand back with the statement (nullptr: not kept).
  sqlite3_stmt* take(std::string_view sql, const std::string*& key);
  // Takes back a statement of `key`'s text once its user is done with it: reset and kept for
  // the next user, or finalized when enough are kept or the connection is closing.
  void give_back(const std::string* key, sqlite3_stmt* stmt) noexcept;
  // Finalizes every kept statement; later ones are finalized as they come back.
  void close() noexcept;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };

  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, Hash, std::equal_to<>> idle_;
  bool closed_ = false;
};

}  // namespace sql::detail
