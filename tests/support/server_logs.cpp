/*
 * Reads back what a server under test logged outside its console, and takes it back out.
 * read_log_files joins the daily files, read_stamp parses a log stamp as UTC, and log_rows reads
 * table logs over a read-only SQLite connection. LoggedBefore records, when built, each regular
 * file's size in the log folder and the highest id of table logs. restore() then truncates or
 * deletes whatever came after those marks.
 */
#include "support/server_logs.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "support/files.hpp"
#include "support/wait.hpp"

namespace test_support {

std::string read_log_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "logs", ec)) {
    if (entry.path().filename().string().starts_with("tournoi.")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) all += read_file(f);
  return all;
}

std::optional<std::chrono::system_clock::time_point> read_stamp(std::string_view stamp) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS. then 3 or 6 digits and Z.
  const auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (i >= stamp.size() || stamp[i] < '0' || stamp[i] > '9') return std::nullopt;
      value = value * 10 + (stamp[i] - '0');
    }
    return value;
  };
  // The length is checked first, so the index reads after it stay in range: 24 characters leave 3
  // fraction digits, 27 leave 6, and any other length is refused.
  if ((stamp.size() != 24 && stamp.size() != 27) || stamp[4] != '-' || stamp[7] != '-' ||
      stamp[10] != 'T' || stamp[13] != ':' || stamp[16] != ':' || stamp[19] != '.' ||
      stamp.back() != 'Z') {
    return std::nullopt;
  }
  // The fraction digits run from index 20 up to the Z: "2025-03-22T12:00:00.123Z" has 24 - 21 = 3
  // of them, read as 123 milliseconds.
  const std::size_t fraction = stamp.size() - 21;  // its digits
  const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2),
             mi = digits(14, 2), s = digits(17, 2), f = digits(20, fraction);
  if (!y || !mo || !d || !h || !mi || !s || !f) return std::nullopt;
  const year_month_day day{year{*y}, month{static_cast<unsigned>(*mo)},
                           std::chrono::day{static_cast<unsigned>(*d)}};
  // ok() refuses impossible dates such as February 30, and a seconds value of 60 is refused too.
  if (!day.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const auto sub = fraction == 3 ? duration_cast<system_clock::duration>(milliseconds{*f})
                                 : duration_cast<system_clock::duration>(microseconds{*f});
  return sys_days{day} + hours{*h} + minutes{*mi} + seconds{*s} + sub;
}

std::vector<LogRow> log_rows(const std::filesystem::path& db) {
  std::vector<LogRow> rows;
  sqlite3* conn = nullptr;
  // SQLite may return a handle even when opening fails, so it is closed here as well.
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(conn);
    return rows;
  }
  // Waits up to 5000 ms for a lock held by the server's writer, instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(conn, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, "SELECT timestamp, level, module, message FROM logs ORDER BY id", -1,
                         &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      auto text = [stmt](int i) {
        const auto* t = sqlite3_column_text(stmt, i);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
      };
      rows.push_back({text(0), text(1), text(2), text(3)});
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return rows;
}

std::vector<LogRow> wait_for_log_rows(const std::filesystem::path& db,
                                      const std::function<bool(const std::vector<LogRow>&)>& done) {
  return wait_for_value([&] { return log_rows(db); }, done);
}

LoggedBefore::LoggedBefore(std::filesystem::path folder, std::filesystem::path db)
    : folder_(std::move(folder)), db_(std::move(db)) {
  std::error_code ec;
  // When the folder did not exist, restore() removes it whole and the loop below sees no entry.
  folder_existed_ = std::filesystem::is_directory(folder_, ec);
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    if (entry.is_regular_file(ec)) sizes_[entry.path()] = entry.file_size(ec);
  }
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db_.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* stmt = nullptr;
    // COALESCE gives 0 for an empty table, and last_row_ keeps 0 when the database cannot be read;
    // in both cases restore() then deletes every row.
    if (sqlite3_prepare_v2(conn, "SELECT COALESCE(MAX(id), 0) FROM logs", -1, &stmt, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      last_row_ = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(conn);
}

void LoggedBefore::restore() const {
  std::error_code ec;
  if (!folder_existed_) {
    std::filesystem::remove_all(folder_, ec);
  } else {
    // Paths are collected before any is changed, since removing entries during a
    // directory_iterator walk leaves what it yields unspecified.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      if (entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    for (const auto& file : files) {
      const auto before = sizes_.find(file);
      // A file that is new since construction is removed; an older one is cut back to its recorded
      // size, dropping the lines appended since.
      if (before == sizes_.end()) {
        std::filesystem::remove(file, ec);
      } else {
        std::filesystem::resize_file(file, before->second, ec);
      }
    }
  }
  // Its error reaches table logs only when the writer task stored it before the process ended.
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db_.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, "DELETE FROM logs WHERE id > ?", -1, &stmt, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_int64(stmt, 1, last_row_);
      sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(conn);
}

}  // namespace test_support
