#pragma once

// Internal: what a span holds and the per-thread stack of entered spans.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "logging/logging.hpp"

namespace logging::detail {

// Owned by shared pointers (Span, SpanContext): an entered span can be kept for another thread.
struct SpanData : std::enable_shared_from_this<SpanData> {
  std::string name;

  // Guards the fields and their rendered forms: a span can be recorded on one thread while
  // another thread formats a line inside it.
  mutable std::mutex mutex;
  std::vector<Field> fields;
  std::string line;             // name{a=1 b="x"} in styled form (logging/styled.hpp)
  std::size_t line_room = 160;  // reserved before rendering: one allocation for most spans

  // Re-renders `line`; called with `mutex` held.
  void render();
};

// The spans entered on this thread, outermost first.
std::vector<const SpanData*>& entered_spans() noexcept;

}  // namespace logging::detail
