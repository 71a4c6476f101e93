#pragma once

// The daily file: one file per UTC day, appended to by a writer thread of its own.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "logging/clock.hpp"
#include "logging/line_writer.hpp"

namespace logging {

class FileWriter : public LineWriter {
 public:
  struct Options {
    std::filesystem::path directory;  // empty: the working directory
    std::string prefix = "tournoi";
    Clock clock;    // system clock when empty
    Limits limits;  // lines and bytes waiting; a line beyond either is dropped
    std::FILE* error_output = stderr;
    std::FILE* standard_output = stdout;
  };

  // Opens the file of the current UTC day (append, create) and starts the writer thread.
  // Throws SetupError.
  static std::shared_ptr<FileWriter> start(Options options);

  ~FileWriter() override;

  // Queues the finish request (waiting at most 100 ms for room), then waits at most 1 s for the
  // writer to confirm that everything queued before it is written. Later calls do nothing.
  void release() noexcept;

  // "tournoi.2025-03-22"
  static std::string file_name(std::string_view prefix, TimePoint time);
  // 00:00:00 UTC of the day after `time`.
  static TimePoint next_day_start(TimePoint time);

  // The file the writer appends to now.
  std::filesystem::path current_path() const;

  class DailyFile;

 private:
  FileWriter(std::unique_ptr<DailyFile> file, const DailyFile* raw, const Options& options);

  const DailyFile* file_;  // owned by the writer's state
  std::FILE* standard_output_;
};

// Parent directory and prefix of the daily files for a configured file path: "logs/tournoi.log"
// gives ("logs", "tournoi"); "journal.txt" gives ("", "journal"); "" gives ("logs", "tournoi").
struct FileLocation {
  std::filesystem::path directory;
  std::string prefix;
  bool has_parent = true;  // false when "logs" was chosen for want of a parent
};
FileLocation file_location(std::string_view file_path);

}  // namespace logging
