#include "http/open_files.hpp"

#include <sys/resource.h>

#include <fstream>

namespace http {

namespace {

// The most descriptors a process may hold (fs.nr_open); 0 when it cannot be read.
rlim_t kernel_ceiling() {
  std::ifstream file("/proc/sys/fs/nr_open");
  rlim_t n = 0;
  return (file >> n) ? n : 0;
}

}  // namespace

void raise_open_file_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
  // An unlimited hard limit cannot be the soft one: the kernel refuses more than its ceiling.
  if (wanted == RLIM_INFINITY) wanted = kernel_ceiling();
  if (wanted <= limit.rlim_cur || wanted == 0) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace http
