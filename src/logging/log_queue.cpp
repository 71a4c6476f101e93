#include "logging/log_queue.hpp"

namespace logging::queue_wait {

namespace {

// A few hundred nanoseconds to a few microseconds of pauses, by processor: longer than a holder
// keeps the lock, shorter than going to sleep and being woken.
constexpr int kSpinsBeforeBlocking = 64;

}  // namespace

void lock_briefly_held(std::unique_lock<std::mutex>& lock) noexcept {
  for (int spins = 0; spins < kSpinsBeforeBlocking; ++spins) {
    if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock.lock();
}

}  // namespace logging::queue_wait
