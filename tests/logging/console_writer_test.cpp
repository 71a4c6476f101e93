#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "logging/console_writer.hpp"
#include "logging/styled.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"

namespace {

// A pipe standing for a terminal: nothing is read from it until drain().
class Console {
 public:
  Console() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_fd_ = fds[0];
    stream_ = ::fdopen(fds[1], "w");
  }
  ~Console() {
    std::fclose(stream_);
    ::close(read_fd_);
  }
  std::FILE* stream() const { return stream_; }

  // Fills the pipe up, as a terminal that is not read; returns how many bytes it took.
  std::size_t fill() {
    const int fd = ::fileno(stream_);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    std::size_t total = 0;
    for (;;) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    ::fcntl(fd, F_SETFL, flags);
    return total;
  }
  // Reads `size` bytes, or what came of them within kWaitLimit.
  std::string drain(std::size_t size) const {
    const auto deadline = std::chrono::steady_clock::now() + test_support::kWaitLimit;
    std::string out(size, '\0');
    std::size_t got = 0;
    while (got < size) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{read_fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::read(read_fd_, out.data() + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }

 private:
  int read_fd_ = -1;
  std::FILE* stream_ = nullptr;
};

// While the console does not take its lines, logging goes on without waiting: lines queue up to
// the bounds (lines, then bytes), the line the writer is stuck on counting until it is written;
// the others are dropped and counted, and the console gets the queued ones in order once it is
// read again.
TEST(ConsoleWriterTest, AStalledConsoleHoldsUpNobody) {
  struct Case {
    std::string name;
    logging::LineQueue::Limits limits;
    std::vector<std::string> pushed;
    std::string expected;
    std::size_t accepted;
  };
  const std::vector<Case> cases = {
      // "held\n" and two more make 3 lines.
      {"lines", {3, 1 << 20}, {"n0\n", "n1\n", "n2\n", "n3\n", "n4\n"}, "n0\nn1\n", 2},
      // 5 bytes held, then 3 (8), 3 (11: dropped), 3 (dropped), 2 (exactly 10), 3 (dropped).
      {"bytes", {100, 10}, {"n0\n", "n1\n", "n2\n", "n\n", "n4\n"}, "n0\nn\n", 2},
  };
  for (const auto& c : cases) {
    Console console;
    auto writer = logging::ConsoleWriter::start({console.stream(), false, c.limits});
    const std::size_t filled = console.fill();
    // The writer takes this line and blocks on the full pipe.
    ASSERT_TRUE(writer->try_push("held\n"));
    ASSERT_TRUE(test_support::wait_until([&] { return writer->waiting() == 0; })) << c.name;
    std::size_t accepted = 0;
    for (const auto& line : c.pushed) accepted += writer->try_push(line) ? 1 : 0;
    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_EQ(writer->dropped(), c.pushed.size() - c.accepted) << c.name;

    std::string read;
    test_support::Threads reader("the console's reader");
    reader.start([&] { read = console.drain(filled + 5 + c.expected.size()); });
    EXPECT_TRUE(writer->flush(test_support::kWaitLimit)) << c.name;
    reader.join();
    EXPECT_EQ(read, std::string(filled, 'x') + "held\n" + c.expected) << c.name;
  }
}

// The console's form of a styled line has the colours; without colour it reads as the file.
TEST(ConsoleWriterTest, ColouredOrPlain) {
  std::string styled;
  logging::styled::append_style(styled, logging::styled::Style::Warn);
  styled += " WARN";
  logging::styled::append_style(styled, logging::styled::Style::Reset);
  styled += " x\n";
  for (const bool colour : {true, false}) {
    Console console;
    auto writer = logging::ConsoleWriter::start({console.stream(), colour, {}});
    writer->try_push(styled);
    ASSERT_TRUE(writer->flush(test_support::kWaitLimit));
    const std::string expected = colour ? "\x1b[33m WARN\x1b[0m x\n" : " WARN x\n";
    EXPECT_EQ(console.drain(expected.size()), expected);
  }
}

}  // namespace
