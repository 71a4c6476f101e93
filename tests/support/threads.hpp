#pragma once

// Threads a test starts, awaited within kWaitLimit. A check that fails while the threads wait on
// something the test holds (a write turn, a gate) must end the test, not hang it: the test lets
// go of what it holds on every way out, and a thread that still does not end in time ends the
// process with what it awaited, since such a thread can be neither cancelled nor left running
// on the test's frame.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/wait.hpp"

namespace test_support {

// A gate that threads wait at until the test opens it. Opening it again does nothing, so that
// the guard of a test may open it on any way out, after the test itself did.
class Gate {
 public:
  void open();
  // Until the gate opens, at most `limit`: whether it opened.
  bool wait(std::chrono::milliseconds limit = kWaitLimit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = false;
};

// The threads of one test. Destroyed, on the test's way out whether a check failed or not, it
// first runs what it was given to release (opening the gates the threads wait at), then awaits
// every thread, all within one kWaitLimit.
class Threads {
 public:
  // `awaited` names the threads in a message ("the 16 writers"); `state`, when given, tells what
  // the test sees of them when they did not end in time ("writers queued for the turn: 15").
  explicit Threads(std::string awaited, std::function<std::string()> state = {});
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  ~Threads();

  // Run before the threads are awaited on the way out of the test: lets go of what they may be
  // waiting for. It may have been let go already.
  void release_with(std::function<void()> release);

  // Runs `work` on a thread of its own; its result, or its exception, through the future. The
  // exception of a work without a result is also a failure of the test, reported from its
  // thread, since a future that nobody asks would lose it.
  template <class F>
  auto start(F work) -> std::future<std::invoke_result_t<F&>>;

  // Awaits every thread started so far, within kWaitLimit in all; ends the process when one
  // is still running then.
  void join();

 private:
  struct Running {
    std::thread thread;
    std::future<void> ended;  // ready once the thread has ended, its thread-locals destroyed
  };

  void launch(std::function<void()> body);
  static void report_escaped(const std::string& awaited, std::exception_ptr error);

  std::string awaited_;
  std::function<std::string()> state_;
  std::function<void()> release_;
  std::vector<Running> threads_;
};

template <class F>
auto Threads::start(F work) -> std::future<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto result = std::make_shared<std::promise<R>>();
  auto future = result->get_future();
  // Shared, so that a work that can only be moved still makes a copyable thread body.
  auto shared = std::make_shared<F>(std::move(work));
  launch([result, shared, awaited = awaited_] {
    try {
      if constexpr (std::is_void_v<R>) {
        (*shared)();
        result->set_value();
      } else {
        result->set_value((*shared)());
      }
    } catch (...) {
      if constexpr (std::is_void_v<R>) report_escaped(awaited, std::current_exception());
      result->set_exception(std::current_exception());
    }
  });
  return future;
}

// The value of `future` once ready, within `limit`; when it is not ready by then, the thread
// that makes it still runs on what the test lent it: the process ends with `awaited`.
template <class T>
T get_within(std::future<T>& future, const std::string& awaited,
             std::chrono::milliseconds limit = kWaitLimit) {
  if (future.wait_for(limit) != std::future_status::ready) abandon(awaited, limit);
  return future.get();
}

}  // namespace test_support
