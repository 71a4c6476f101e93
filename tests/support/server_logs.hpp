#pragma once

// What the server logged outside its console: the day's files and table `logs`.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// Every daily file of `dir`/logs in date order, concatenated (a run may straddle UTC midnight);
// "" when there is none.
std::string read_log_files(const std::filesystem::path& dir);

struct LogRow {
  std::string timestamp, level, module, message;
};

// The rows of table logs of the database file `db` by id; none when it cannot be read.
std::vector<LogRow> log_rows(const std::filesystem::path& db);
// The rows once `done` holds of them: the writer task stores them shortly after they are
// logged (or the wait ran out: then the last read).
std::vector<LogRow> wait_for_log_rows(const std::filesystem::path& db,
                                      const std::function<bool(const std::vector<LogRow>&)>& done);

}  // namespace test_support
