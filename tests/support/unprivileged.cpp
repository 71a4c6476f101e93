#include "support/unprivileged.hpp"

#include <sys/fsuid.h>
#include <unistd.h>

#include <fstream>

#include "support/threads.hpp"

namespace test_support {

namespace {

namespace fs = std::filesystem;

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

// On the reading thread: `work` once `file` is seen refused, else why not.
std::optional<std::string> read_refused(const fs::path& file, const std::function<void()>& work) {
  if (std::ifstream(file).is_open()) {
    return "this machine lets an unprivileged reader read a file of mode 000";
  }
  work();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> run_with_unreadable(const fs::path& folder, const fs::path& file,
                                               const std::function<void()>& work) {
  fs::permissions(folder,
                  fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::add);
  fs::permissions(file, fs::perms::none);
  if (::geteuid() != 0) return read_refused(file, work);
  Threads reader("the reads made as nobody");
  auto refused = reader.start([&]() -> std::optional<std::string> {
    if (!drop_to_nobody()) {
      return "this thread could not take nobody's file-system ids (setfsuid and setfsgid want "
             "CAP_SETUID and CAP_SETGID)";
    }
    return read_refused(file, work);
  });
  reader.join();  // the ids go with the thread
  return refused.get();
}

}  // namespace test_support
