/*
 * Implements gates and the test's thread set. Each thread signals its end through a promise set at
 * thread exit, and join() waits on all of them against one shared deadline before joining them.
 */
#include "support/threads.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace test_support {

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  // Notified after unlocking; the predicate in wait() lets an already open gate pass and absorbs
  // spurious wakeups.
  opened_.notify_all();
}

bool Gate::wait(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return opened_.wait_for(lock, limit, [this] { return open_; });
}

Threads::Threads(std::string awaited, std::function<std::string()> state)
    : awaited_(std::move(awaited)), state_(std::move(state)) {}

Threads::~Threads() {
  // Release runs first, so threads held at a gate can end before join() waits for them.
  if (release_) release_();
  join();
}

void Threads::release_with(std::function<void()> release) {
  release_ = std::move(release);
}

void Threads::launch(std::function<void()> body) {
  std::promise<void> ended;
  Running running;
  running.ended = ended.get_future();
  running.thread = std::thread([body = std::move(body), ended = std::move(ended)]() mutable {
    // Registered before the body runs, so ended becomes ready only once the thread has finished.
    ended.set_value_at_thread_exit();
    body();
  });
  threads_.push_back(std::move(running));
}

void Threads::report_escaped(const std::string& awaited, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "a thread of " << awaited << " threw: " << e.what();
  } catch (...) {
    ADD_FAILURE() << "a thread of " << awaited << " threw something not an exception";
  }
}

void Threads::join() {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  std::size_t running = 0;
  for (auto& t : threads_) {
    if (t.thread.joinable() && t.ended.wait_until(deadline) != std::future_status::ready) {
      ++running;
    }
  }
  if (running > 0) {
    std::string awaited =
        fmt::format("{} to end: {} of {} still running", awaited_, running, threads_.size());
    if (state_) awaited += "; " + state_();
    abandon(awaited);
  }
  for (auto& t : threads_) {
    if (t.thread.joinable()) t.thread.join();
  }
}

}  // namespace test_support
