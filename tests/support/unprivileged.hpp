#pragma once

// File reads as an unprivileged user makes them. The superuser reads every file whatever its
// permissions, and CI runs as the superuser: a test of what happens to a file nobody may read
// runs its reads here.

#include <functional>
#include <optional>
#include <string>

namespace test_support {

// Runs `work` on a thread of its own whose file accesses are checked as those of user `nobody`
// (uid and gid 65534): the file-system ids set with setfsuid and setfsgid hold for that thread
// alone and drop the superuser's override of file permissions. A process that is not the
// superuser's runs `work` as it is, having no such override. What `work` throws is thrown
// again here. When the ids cannot be set, `work` does not run and the result says why.
std::optional<std::string> run_unprivileged(const std::function<void()>& work);

}  // namespace test_support
