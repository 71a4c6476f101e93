#pragma once

#include <chrono>
#include <functional>

namespace logging {

using TimePoint = std::chrono::system_clock::time_point;
// A time source; an empty one stands for the system clock.
using Clock = std::function<TimePoint()>;

inline TimePoint now(const Clock& clock) {
  return clock ? clock() : std::chrono::system_clock::now();
}

}  // namespace logging
