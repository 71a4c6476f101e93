// Placeholder bodies; the tracing events land with the pipeline.
#include "logging/request_trace.hpp"

namespace logging::request_trace {

Span make_request_span(std::string_view, std::string_view, std::string_view) {
  return Span();
}
void on_request() {}
void trace_on_response(std::uint16_t, std::chrono::nanoseconds) {}
void on_failure(std::uint16_t, std::chrono::nanoseconds) {}
void on_response(std::uint16_t, std::chrono::nanoseconds) {}
std::string_view reason_phrase(unsigned) noexcept {
  return {};
}

}  // namespace logging::request_trace
