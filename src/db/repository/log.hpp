#pragma once

// Rows of table logs, written by the log writer task one entry at a time.

#include <string_view>

#include "sql/connection.hpp"

namespace db::repository::log {

// Inserts one entry. Throws sql::Error on failure.
void inserer(sql::Connection& conn, std::string_view timestamp, std::string_view level,
             std::string_view module, std::string_view message);

}  // namespace db::repository::log
