// Placeholder until the pipeline lands: nothing passes the filter.
#include "logging/logging.hpp"

namespace logging {

namespace detail {
struct SpanData {};
}  // namespace detail

bool enabled(Level, std::string_view) noexcept { return false; }
void emit(Level, std::string_view, std::string_view, Fields) {}

Span::Span(Level, std::string_view, std::string_view, Fields) {}
void Span::record(std::string_view, Value) {}
Span::Entered Span::enter() const { return Entered(data_); }
Span::Entered::Entered(std::shared_ptr<detail::SpanData> data) : data_(std::move(data)) {}
Span::Entered::Entered(Entered&& other) noexcept : data_(std::move(other.data_)) {}
Span::Entered::~Entered() = default;

}  // namespace logging
