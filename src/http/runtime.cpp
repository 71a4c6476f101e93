/*
 * Parses the worker-count setting and owns the runtime's threads. The constructor starts them, and
 * shutdown, which acts only once, releases the work guard, stops impl_->io and joins every thread.
 */
#include "http/runtime.hpp"

#include <charconv>
#include <limits>

#include "http/runtime_impl.hpp"

namespace http {

std::optional<std::uint64_t> parse_positive_number(std::string_view value) {
  if (value.empty()) return std::nullopt;
  // The digit check rejects signs and blanks before from_chars sees the text.
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // A value past 64 bits fails as out of range, and "0" or "000" fails as zero.
  if (ec != std::errc() || end != value.data() + value.size() || n == 0) return std::nullopt;
  return n;
}

std::optional<std::size_t> parse_worker_threads(std::string_view value) {
  const auto n = parse_positive_number(value);
  if (!n || *n > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

Runtime::Runtime(std::size_t worker_threads, std::size_t max_blocking_threads)
    : impl_(
          std::make_unique<Impl>(worker_threads == 0 ? 1 : worker_threads, max_blocking_threads)) {
  std::size_t n = worker_threads == 0 ? 1 : worker_threads;
  try {
    impl_->threads.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
    }
  } catch (...) {
    shutdown();
    throw;
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  if (impl_->shut_down) return;
  impl_->shut_down = true;
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
}

std::size_t Runtime::worker_count() const noexcept {
  return impl_->threads.size();
}

BlockingPool& Runtime::blocking_pool() {
  return impl_->blocking;
}

}  // namespace http
