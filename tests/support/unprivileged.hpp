#pragma once

// File reads as an unprivileged user makes them. The superuser reads every file whatever its
// permissions, and CI runs as the superuser: a test of what happens to a file nobody may read
// runs its reads here.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace test_support {

// Takes every permission off `file` and lets others into `folder`, the test's temporary folder
// that holds it, then runs `work` on a thread of its own whose file accesses are checked as
// those of user `nobody` (uid and gid 65534): the file-system ids set with setfsuid and setfsgid
// hold for that thread alone and drop the superuser's override of file permissions. A process
// that is not the superuser's has no such override and runs `work` as it is. What `work` throws
// is thrown again here. When the case cannot be made (the ids cannot be set, or `file` opens
// all the same), `work` does not run and the result says why.
std::optional<std::string> run_with_unreadable(const std::filesystem::path& folder,
                                               const std::filesystem::path& file,
                                               const std::function<void()>& work);

}  // namespace test_support
