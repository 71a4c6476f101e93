#include "sql/statement_cache.hpp"

#include <sqlite3.h>

namespace sql::detail {

namespace {

// Distinct texts kept per connection; past this, new texts are prepared each time (a program
// that builds its SQL on the fly must not grow the cache without end).
constexpr std::size_t kMaxTexts = 256;
// Statements kept per text: more than one only when the same text runs nested.
constexpr std::size_t kMaxPerText = 2;

}  // namespace

sqlite3_stmt* StatementCache::take(std::string_view sql, const std::string*& key) {
  key = nullptr;
  if (closed_) return nullptr;
  auto it = idle_.find(sql);
  if (it == idle_.end()) {
    if (idle_.size() >= kMaxTexts) return nullptr;
    it = idle_.try_emplace(std::string(sql)).first;
  }
  key = &it->first;
  if (it->second.empty()) return nullptr;
  sqlite3_stmt* stmt = it->second.back();
  it->second.pop_back();
  return stmt;
}

void StatementCache::give_back(const std::string* key, sqlite3_stmt* stmt) noexcept {
  if (stmt == nullptr) return;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (!closed_ && key != nullptr) {
    auto it = idle_.find(*key);
    if (it != idle_.end() && it->second.size() < kMaxPerText) {
      try {
        it->second.push_back(stmt);
        return;
      } catch (...) {
        // Out of memory: not kept.
      }
    }
  }
  sqlite3_finalize(stmt);
}

void StatementCache::close() noexcept {
  if (closed_) return;
  closed_ = true;
  for (auto& [text, statements] : idle_) {
    for (sqlite3_stmt* stmt : statements) sqlite3_finalize(stmt);
  }
  idle_.clear();
}

}  // namespace sql::detail
