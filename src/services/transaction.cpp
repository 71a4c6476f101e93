/*
 * Hands out the write turn in arrival order. Each constructor takes the next ticket and waits
 * until `servi` reaches it. Each destructor advances `servi` and wakes every waiter, so the holder
 * of the next ticket proceeds.
 */
#include "services/transaction.hpp"

#include <condition_variable>
#include <mutex>

namespace services::detail {

namespace {

struct File {
  std::mutex mutex;
  std::condition_variable tour;
  std::uint64_t prochain = 0;  // next ticket handed out
  std::uint64_t servi = 0;     // ticket whose turn it is
};

File& file() {
  static File f;
  return f;
}

}  // namespace

TourDEcriture::TourDEcriture() {
  File& f = file();
  std::unique_lock lock(f.mutex);
  ticket_ = f.prochain++;
  f.tour.wait(lock, [&] { return f.servi == ticket_; });
}

TourDEcriture::~TourDEcriture() {
  File& f = file();
  {
    std::lock_guard lock(f.mutex);
    ++f.servi;
  }
  f.tour.notify_all();
}

}  // namespace services::detail
