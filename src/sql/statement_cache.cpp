#include "sql/statement_cache.hpp"

#include <sqlite3.h>

namespace sql {

StatementCache::~StatementCache() {
  close();
}

StatementCache::Kept StatementCache::take(std::string_view sql) noexcept {
  auto it = idle_.find(sql);
  if (it == idle_.end()) return {};
  const Kept kept = it->second;
  idle_.erase(it);
  return kept;
}

void StatementCache::give_back(sqlite3_stmt* stmt, ColumnNames names) noexcept {
  if (stmt == nullptr) return;
  // Ends a statement left mid-way (its read lock goes) and forgets the last values bound, so
  // that the next user starts as on a fresh statement.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  const char* text = sqlite3_sql(stmt);
  if (closed_ || text == nullptr || idle_.size() >= kCapacity) {
    sqlite3_finalize(stmt);
    return;
  }
  try {
    auto [it, kept] = idle_.try_emplace(text, Kept{stmt, names});
    if (!kept) sqlite3_finalize(stmt);
  } catch (...) {
    sqlite3_finalize(stmt);
  }
}

void StatementCache::close() noexcept {
  closed_ = true;
  for (auto& [text, kept] : idle_) sqlite3_finalize(kept.stmt);
  idle_.clear();
}

}  // namespace sql
