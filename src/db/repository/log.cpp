#include "db/repository/log.hpp"

#include "db/repository/detail.hpp"

namespace db::repository::log {

// No span and no event here: this runs for every stored warning, and logging from it would
// feed the very channel it drains.
void inserer(sql::Connection& conn, std::string_view timestamp, std::string_view level,
             std::string_view module, std::string_view message) {
  detail::prepare(conn,
                  "INSERT INTO logs (timestamp, level, module, message)\n"
                  "VALUES (?, ?, ?, ?)",
                  timestamp, level, module, message)
      .execute();
}

}  // namespace db::repository::log
