#pragma once

// Bounded waits for what a server does in the background (console lines, files, rows): a
// busy machine may be slow to get there, never infinitely so.

#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace test_support {

// How long a test waits for something the server does on its own: long enough for a machine
// loaded many times over, short enough that a wait that runs out still ends the run.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);

// A read or a write that ran past kWaitLimit: its text says what was awaited and what had come.
// Thrown, not returned, so that the test ends there rather than waiting again on each later
// call; a call on a thread of its own ends the test process, which fails it as fast.
class WaitExpired : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// For a wait that ran out where the test cannot go on (a thread that cannot be joined, a handler
// that still refers to a frame about to go): says which test awaited what, then ends the process,
// which fails the test at once instead of leaving it to hang until the runner's own time limit.
[[noreturn]] void abandon(std::string_view awaited, std::chrono::milliseconds waited = kWaitLimit);

// Polls `condition` until it holds or `timeout` ran out; its last value.
template <class F>
bool wait_until(F condition, std::chrono::milliseconds timeout = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Reads `read()` until `done` holds of what it gave or `timeout` ran out; the last value read.
template <class Read, class Done>
auto wait_for_value(Read read, Done done, std::chrono::milliseconds timeout = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto value = read();
  while (!done(value) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    value = read();
  }
  return value;
}

}  // namespace test_support
