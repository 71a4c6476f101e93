#pragma once

// The console: lines written to a stream (standard output) by a writer thread of its own, so
// that a console nobody drains (a paused terminal, a pager, a stalled remote session) never
// holds up whoever logs. When its queue is full, new lines are dropped and counted.

#include <cstdio>
#include <memory>

#include "logging/line_writer.hpp"

namespace logging {

class ConsoleWriter : public LineWriter {
 public:
  struct Options {
    std::FILE* stream = stdout;
    bool colour = true;  // ANSI colours; without, the lines read as in the file
    Limits limits;
  };

  // Throws SetupError when the thread cannot start.
  static std::shared_ptr<ConsoleWriter> start(Options options);

  ~ConsoleWriter() override = default;

 private:
  class Stream;
  explicit ConsoleWriter(const Options& options);
};

}  // namespace logging
