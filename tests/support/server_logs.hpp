#pragma once

// What the server logged outside its console: the day's files and table `logs`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Every daily file of `dir`/logs in date order, concatenated (a run may straddle UTC midnight);
// "" when there is none.
std::string read_log_files(const std::filesystem::path& dir);

// The instant a log stamp names, read as UTC: "2025-03-22T12:00:00.123Z" (a row of table logs)
// or "2025-03-22T12:00:00.123456Z" (a line); nothing when it has another form.
std::optional<std::chrono::system_clock::time_point> read_stamp(std::string_view stamp);

struct LogRow {
  std::string timestamp, level, module, message;
};

// The rows of table logs of the database file `db` by id; none when it cannot be read.
std::vector<LogRow> log_rows(const std::filesystem::path& db);
// The rows once `done` holds of them: the writer task stores them shortly after they are
// logged (or the wait ran out: then the last read).
std::vector<LogRow> wait_for_log_rows(const std::filesystem::path& db,
                                      const std::function<bool(const std::vector<LogRow>&)>& done);

// What a server had logged outside its console before it started: its log folder's files and
// the last row of table logs. A start that failed (its port taken) wrote its lines and its error
// there; restore() takes them back out, so that the next start's are the only ones.
class LoggedBefore {
 public:
  LoggedBefore(std::filesystem::path folder, std::filesystem::path db);
  void restore() const;

 private:
  std::filesystem::path folder_, db_;
  bool folder_existed_ = false;
  std::map<std::filesystem::path, std::uintmax_t> sizes_;
  std::int64_t last_row_ = 0;
};

}  // namespace test_support
