#pragma once

// The process-wide structured log pipeline: levels, targets, fields, spans and events.
//
// Targets are module paths ("korvane::db::repository::equipe"). Everything that logs checks
// the filter first through the KV_* macros, so a rejected event formats nothing.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace logging {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// Text written in quotes with escapes.
struct Text {
  std::string value;
};
// Text written as it is, without quotes: display and debug forms (GET, HTTP/1.1,
// SaisieScore { score_equipe_1: 25, score_equipe_2: 23 }).
struct Display {
  std::string value;
};

class Value {
 public:
  using Storage = std::variant<std::int64_t, std::uint64_t, double, bool, Text, Display>;

  Value(std::int64_t v) : storage_(v) {}
  Value(std::int32_t v) : storage_(std::int64_t{v}) {}
  Value(std::uint64_t v) : storage_(v) {}
  Value(std::uint32_t v) : storage_(std::uint64_t{v}) {}
  Value(std::uint16_t v) : storage_(std::uint64_t{v}) {}
  Value(std::uint8_t v) : storage_(std::uint64_t{v}) {}
  Value(long long v) : storage_(static_cast<std::int64_t>(v)) {}
  Value(unsigned long long v) : storage_(static_cast<std::uint64_t>(v)) {}
  Value(double v) : storage_(v) {}
  Value(bool v) : storage_(v) {}
  Value(const char* v) : storage_(Text{v}) {}
  Value(std::string v) : storage_(Text{std::move(v)}) {}
  Value(std::string_view v) : storage_(Text{std::string(v)}) {}
  Value(Text v) : storage_(std::move(v)) {}
  Value(Display v) : storage_(std::move(v)) {}

  const Storage& storage() const { return storage_; }

 private:
  Storage storage_;
};

inline Display display(std::string text) {
  return Display{std::move(text)};
}

struct Field {
  std::string name;
  Value value;
};

using Fields = std::initializer_list<Field>;

// True when an event or span of this level and target passes the filter.
bool enabled(Level level, std::string_view target) noexcept;

// Emits one event with the current thread's entered spans as context. Call through KV_EVENT.
void emit(Level level, std::string_view target, std::string_view message, Fields fields = {});

namespace detail {
struct SpanData;
}

// A span: a name, a target, a level and fields recorded in order. Creating one does not
// enter it; enter() puts it on this thread's span stack for the life of the returned guard,
// which lets one span (a request's) be entered on whichever thread serves that request.
// A span that the filter rejects is disabled: entering it does nothing.
class Span {
 public:
  Span() = default;  // disabled
  Span(Level level, std::string_view target, std::string_view name, Fields fields = {});
  // The same with fields built by the caller, moved in rather than copied.
  Span(Level level, std::string_view target, std::string_view name, std::vector<Field> fields);

  bool is_enabled() const noexcept { return data_ != nullptr; }
  // Adds a field, or replaces the value of a field of that name.
  void record(std::string_view name, Value value);

  class Entered {
   public:
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    Entered(Entered&& other) noexcept;
    Entered& operator=(Entered&&) = delete;
    ~Entered();

   private:
    friend class Span;
    explicit Entered(std::shared_ptr<detail::SpanData> data);
    std::shared_ptr<detail::SpanData> data_;
  };
  [[nodiscard]] Entered enter() const;

 private:
  std::shared_ptr<detail::SpanData> data_;
};

// A span created and entered for one scope.
class ScopedSpan {
 public:
  ScopedSpan() : entered_(span_.enter()) {}
  ScopedSpan(Level level, std::string_view target, std::string_view name, Fields fields = {})
      : span_(level, target, name, fields), entered_(span_.enter()) {}
  ScopedSpan(const ScopedSpan&) = delete;
  ScopedSpan& operator=(const ScopedSpan&) = delete;

  Span& span() { return span_; }

 private:
  Span span_;
  Span::Entered entered_;
};

}  // namespace logging

#define KV_LOG_CONCAT_INNER(a, b) a##b
#define KV_LOG_CONCAT(a, b) KV_LOG_CONCAT_INNER(a, b)

// KV_EVENT(level, target, message [, {{"field", value}, ...}]): arguments are evaluated only
// when the event passes the filter, so fmt::format(...) as the message costs nothing otherwise.
#define KV_EVENT(level, target, ...)                                                    \
  do {                                                                                  \
    if (::logging::enabled(level, target)) ::logging::emit(level, target, __VA_ARGS__); \
  } while (0)
#define KV_TRACE(target, ...) KV_EVENT(::logging::Level::Trace, target, __VA_ARGS__)
#define KV_DEBUG(target, ...) KV_EVENT(::logging::Level::Debug, target, __VA_ARGS__)
#define KV_INFO(target, ...) KV_EVENT(::logging::Level::Info, target, __VA_ARGS__)
#define KV_WARN(target, ...) KV_EVENT(::logging::Level::Warn, target, __VA_ARGS__)
#define KV_ERROR(target, ...) KV_EVENT(::logging::Level::Error, target, __VA_ARGS__)

// KV_SPAN(level, target, "name" [, {{"field", value}, ...}]): a span entered until the end
// of the enclosing scope; its fields are built only when it passes the filter.
#define KV_SPAN(level, target, ...)                                                         \
  ::logging::ScopedSpan KV_LOG_CONCAT(kv_span_, __LINE__) =                                 \
      ::logging::enabled(level, target) ? ::logging::ScopedSpan(level, target, __VA_ARGS__) \
                                        : ::logging::ScopedSpan()
#define KV_INFO_SPAN(target, ...) KV_SPAN(::logging::Level::Info, target, __VA_ARGS__)
