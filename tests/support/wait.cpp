#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {

void abandon(std::string_view awaited, std::chrono::milliseconds waited) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string who =
      test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() + ": " : "";
  // Said on the error output at once: GoogleTest's own report is never written.
  std::fprintf(stderr, "[harness] %swaited %lld s for %.*s: ending the test process\n", who.c_str(),
               static_cast<long long>(waited.count() / 1000), static_cast<int>(awaited.size()),
               awaited.data());
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace test_support
