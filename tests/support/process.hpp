#pragma once

// A child process with its standard output and error captured, for tests that drive the
// real binary: send it signals, wait for lines, wait for its exit status.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

using Environment = std::vector<std::pair<std::string, std::string>>;

class ChildProcess {
 public:
  struct Options {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path working_dir;
    // Added to (or replacing) the inherited environment.
    Environment env;
    // Inherited variables whose names start with one of these are dropped first.
    std::vector<std::string> drop_prefixes{"TOURNOI", "tournoi", "KORVANE_"};
    // False: standard output goes to a pipe that nobody reads until start_reading_out(), so the
    // child's writes block once the pipe is full (a console that is not drained).
    bool read_out = true;
    // Not empty: standard output is written to this file (created, or emptied) instead of a
    // pipe, so that a long run's console never slows the child nor fills this process's memory.
    // out() and the waits then read the file.
    std::filesystem::path out_file{};
    // True: the child gets SIGKILL when the thread that started it ends, however it ends.
    bool die_with_parent = false;
  };

  explicit ChildProcess(Options options);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the process if it still runs, and reaps it.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  void send_signal(int signal);

  // The exit status (128 + signal number when a signal ended it), or nothing if the process
  // is still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Sends `signal` and waits for the exit status. A process still running after `timeout` is
  // killed (SIGKILL), which the test's output says, and nothing is returned.
  std::optional<int> stop(int signal, std::chrono::milliseconds timeout);
  bool running();
  // True when a signal ended the process (valid after wait() returned a value).
  bool killed_by_signal() const { return signaled_; }

  // Starts reading standard output when the options said not to.
  void start_reading_out();
  // Bytes waiting in the standard output pipe, and the pipe's capacity (0 with an out_file).
  std::size_t unread_out() const;
  std::size_t out_pipe_capacity() const;

  // Everything written so far.
  std::string out() const;
  std::string err() const;

  // Waits until standard output (or error), colour sequences removed, contains `text`.
  // False on timeout, or when the process closed the stream (or, with an out_file, ended)
  // without writing it.
  bool wait_for_out(std::string_view text, std::chrono::milliseconds timeout);
  bool wait_for_err(std::string_view text, std::chrono::milliseconds timeout);
  // The same until `text` occurs at least `times` times.
  bool wait_for_out(std::string_view text, std::size_t times, std::chrono::milliseconds timeout);
  // How often `text` occurs in standard output so far, colour sequences removed.
  std::size_t count_out(std::string_view text) const;

 private:
  struct Stream {
    int fd = -1;
    std::string data;
    bool closed = false;
    std::thread reader;
  };
  void read_loop(Stream& s);
  // SIGKILL, then the exit status within kWaitLimit; a process that does not end fails the test
  // and its readers are stopped (its pipes stay open as long as it is there).
  void kill_and_reap();
  // Whether every reader started has reached its stream's end within `limit`.
  bool readers_ended(std::chrono::milliseconds limit);
  // Joins the readers once they have ended: streams still open kWaitLimit after the process
  // ended (a process it started holds them) fail the test, and the readers are stopped.
  void join_readers();
  // Wakes the readers, which end without waiting for their stream's end.
  void stop_readers();
  bool wait_for(const Stream& s, std::string_view text, std::size_t times,
                std::chrono::milliseconds timeout);
  bool wait_for_file(std::string_view text, std::size_t times, std::chrono::milliseconds timeout);
  // Whether the process has ended, without reaping it.
  bool ended() const;

  std::string program_;  // its file name, for the test's output
  pid_t pid_ = -1;
  std::filesystem::path out_file_;
  std::optional<int> status_;
  bool signaled_ = false;
  bool unkillable_ = false;  // SIGKILL did not end it within kWaitLimit
  int wake_ = -1;            // an eventfd: readable once the readers are to stop
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Stream out_;
  Stream err_;
};

// Splits text into lines, without their line feeds: as written (colour sequences kept, so that a
// test can check a file holds none), or with the ANSI colour sequences removed.
std::vector<std::string> lines_of(std::string_view text);
std::vector<std::string> plain_lines(std::string_view text);
std::string strip_ansi(std::string_view text);
// How often `text` occurs in `in` (overlapping occurrences count).
std::size_t occurrences(std::string_view in, std::string_view text);

// A TCP port on the loopback interface that was free a moment ago.
std::uint16_t free_port();

}  // namespace test_support
