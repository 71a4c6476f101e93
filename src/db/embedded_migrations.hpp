#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace db {

// One schema migration carried inside the program (migrations/NNNN_description.sql).
struct EmbeddedMigration {
  std::int64_t version;
  std::string_view description;  // file name after the number, underscores as blanks
  std::string_view sql;
};

// Every migration, by ascending version.
std::span<const EmbeddedMigration> embedded_migrations();

}  // namespace db
