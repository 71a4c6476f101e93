#pragma once

// Prepared statements kept by a connection between uses, by their SQL text: the same few
// queries run for every request, and parsing them again each time cost more than running them.
//
// Shared by the connection and the statements it lent, so that a statement that outlives its
// connection is finalized rather than handed to a cache that is gone. Used by the one thread
// that holds the connection: no lock.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sql/row.hpp"

struct sqlite3_stmt;

namespace sql {

class StatementCache {
 public:
  // At most this many texts are kept; beyond, statements are finalized when done.
  static constexpr std::size_t kCapacity = 128;

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  // A kept statement and what is known of its result's column names (learnt by the first
  // Statement that prepared it; execute() discards rows and does not look).
  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    ColumnNames names = ColumnNames::Unchecked;
  };

  // A kept statement of exactly that text, taken out of the cache, or a null `stmt`.
  Kept take(std::string_view sql) noexcept;
  // Reset with its parameters cleared and kept for its text, or finalized (cache closed or
  // full, or a statement of that text already kept).
  void give_back(sqlite3_stmt* stmt, ColumnNames names = ColumnNames::Unchecked) noexcept;
  // Finalizes every kept statement; later ones given back are finalized. Called before the
  // connection closes.
  void close() noexcept;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_map<std::string, Kept, Hash, std::equal_to<>> idle_;
  bool closed_ = false;
};

}  // namespace sql
