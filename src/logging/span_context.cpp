/*
 * Snapshots the calling thread's entered spans as shared owners, so they stay alive, and swaps
 * them in on another thread for as long as an Entered guard lives.
 */
#include "logging/span_context.hpp"

#include <utility>

#include "logging/span_data.hpp"

namespace logging {

SpanContext SpanContext::current() {
  SpanContext context;
  const auto& stack = detail::entered_spans();
  context.spans_.reserve(stack.size());
  for (const detail::SpanData* span : stack) context.spans_.push_back(span->shared_from_this());
  return context;
}

SpanContext::Entered::Entered(const SpanContext& context) {
  std::vector<const detail::SpanData*> kept;
  kept.reserve(context.spans_.size());
  for (const auto& span : context.spans_) kept.push_back(span.get());
  // The spans are swapped in, not appended: the thread's own stack waits in own_ and comes back
  // whole when the guard is destroyed.
  own_ = std::exchange(detail::entered_spans(), std::move(kept));
}

SpanContext::Entered::~Entered() {
  detail::entered_spans() = std::move(own_);
}

}  // namespace logging
