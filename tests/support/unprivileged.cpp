#include "support/unprivileged.hpp"

#include <sys/fsuid.h>
#include <unistd.h>

#include "support/threads.hpp"

namespace test_support {

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Whether the calling thread's file-system ids are now nobody's. Each call returns the ids held
// before it, whether it changed them or not: an id of -1 is never valid, so asking for it reads
// the current one.
bool drop_to_nobody() {
  ::setfsgid(kNogroup);
  ::setfsuid(kNobody);
  return ::setfsuid(static_cast<uid_t>(-1)) == static_cast<int>(kNobody) &&
         ::setfsgid(static_cast<gid_t>(-1)) == static_cast<int>(kNogroup);
}

}  // namespace

std::optional<std::string> run_unprivileged(const std::function<void()>& work) {
  if (::geteuid() != 0) {
    work();
    return std::nullopt;
  }
  Threads reader("the reads made as nobody");
  auto refused = reader.start([&]() -> std::optional<std::string> {
    if (!drop_to_nobody()) {
      return "this thread could not take nobody's file-system ids (setfsuid and setfsgid want "
             "CAP_SETUID and CAP_SETGID)";
    }
    work();
    return std::nullopt;
  });
  reader.join();  // the ids go with the thread
  return refused.get();
}

}  // namespace test_support
