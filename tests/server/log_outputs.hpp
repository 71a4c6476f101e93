#pragma once

// What a server run left in its log outputs: the daily files of logs/ and table `logs`.

#include <filesystem>
#include <string>
#include <vector>

namespace server_logs {

// Every daily file of <dir>/logs in date order, concatenated (a run may straddle UTC midnight).
std::string read_log_files(const std::filesystem::path& dir);

// The lines of `text`, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

struct Row {
  std::string timestamp, level, module, message;
};

// The rows of table `logs` in insertion order (none when the database cannot be opened).
std::vector<Row> log_rows(const std::filesystem::path& db);

}  // namespace server_logs
