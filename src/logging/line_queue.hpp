#pragma once

// The lines waiting for the console's or the daily file's writer thread.
//
// Lines are copied into chunks of 64 KiB, each holding whole lines only, so a producer's copy
// under the lock is one line, never a move of what is already waiting (a stalled console may
// hold megabytes). The writer takes every waiting chunk at once, oldest first, and hands the
// emptied chunks back for reuse.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log_queue.hpp"

namespace logging {

class LineChunks {
 public:
  // The bounds of the console's queue and of the daily file's.
  struct Limits {
    std::size_t count = 128'000;                // lines
    std::size_t bytes = std::size_t{64} << 20;  // of lines
  };
  using Taken = std::vector<std::string>;  // whole lines, oldest first

  static constexpr std::size_t kChunkSize = 64 * 1024;

  LineChunks();

  static std::size_t bytes(std::string_view line) noexcept { return line.size(); }
  // One whole line, ending in a line feed.
  void append(std::string_view line);
  void take(Taken& out);
  void give_back(Taken& written);

 private:
  // The chunk that `size` more bytes go to.
  std::string& chunk_for(std::size_t size);

  std::vector<std::string> pending_;
  std::vector<std::string> spare_;  // emptied chunks, for reuse
};

using LineQueue = LogQueue<LineChunks>;

}  // namespace logging
