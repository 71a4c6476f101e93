#pragma once

#include <functional>
#include <string>

#include <fmt/format.h>

#include "sql/pool.hpp"

namespace test_support {

// What a test sees of threads that wait for the write turn of `pool`, for the message of a
// Threads whose threads did not end in time.
inline std::function<std::string()> queued_writers(sql::Pool& pool) {
  return [&pool] {
    return fmt::format("writers queued for the turn: {}", pool.write_gate().waiting());
  };
}

}  // namespace test_support
