#include "http/blocking_pool.hpp"

#include <algorithm>
#include <system_error>

namespace http {

BlockingPool::BlockingPool(std::size_t max_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      change_limit_(std::max<std::size_t>(1, max_threads_ / 2)) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

std::size_t BlockingPool::startable() const {
  const std::size_t free_changes =
      running_changes_ < change_limit_ ? change_limit_ - running_changes_ : 0;
  return reads_.size() + std::min(changes_.size(), free_changes);
}

void BlockingPool::submit(std::function<void()> task, Lane lane) {
  std::unique_lock lock(mutex_);
  auto& queue = lane == Lane::Change ? changes_ : reads_;
  queue.push_back(Task{std::move(task), next_order_++});
  if (idle_ < startable() && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      // A thread that cannot be started leaves the task to the threads already running;
      // with none at all nobody would ever run it.
      if (threads_.empty()) {
        queue.pop_back();
        throw;
      }
    }
  }
  lock.unlock();
  ready_.notify_one();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void BlockingPool::run() {
  std::unique_lock lock(mutex_);
  const auto drained = [this] { return reads_.empty() && changes_.empty(); };
  while (true) {
    ++idle_;
    // Any idle thread may start any startable task: which one is chosen after waking.
    ready_.wait(lock, [&] { return startable() > 0 || (stopping_ && drained()); });
    --idle_;
    if (startable() == 0) return;  // stopping, and everything queued has run
    const bool change_allowed = !changes_.empty() && running_changes_ < change_limit_;
    const bool take_change =
        change_allowed && (reads_.empty() || changes_.front().order < reads_.front().order);
    auto& queue = take_change ? changes_ : reads_;
    auto task = std::move(queue.front().run);
    queue.pop_front();
    if (take_change) ++running_changes_;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    if (take_change) --running_changes_;
    // Threads left waiting for room in the change lane end once nothing is left.
    if (stopping_ && drained()) ready_.notify_all();
  }
}

}  // namespace http
