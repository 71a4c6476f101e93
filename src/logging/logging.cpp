#include "logging/logging.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "logging/pipeline.hpp"
#include "logging/span_data.hpp"

namespace logging {

namespace {

struct Installed {
  Pipeline pipeline;
};

std::atomic<const Installed*> g_current{nullptr};

// Replaced pipelines stay alive: a thread may still be inside one. Reachable from here so that
// leak checkers do not report them; never destroyed, so that threads still logging while the
// process exits find them intact.
std::mutex& graveyard_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<const Installed*>& graveyard() {
  static auto* v = new std::vector<const Installed*>;
  return *v;
}

void replace(const Installed* next) {
  std::lock_guard lock(graveyard_mutex());
  if (const Installed* previous = g_current.exchange(next, std::memory_order_acq_rel)) {
    graveyard().push_back(previous);
  }
}

// Room a thread keeps for its lines; a longer line (a browser's 2 MiB log entry) gives its
// room back once dispatched, since every thread of the blocking pool may log.
constexpr std::size_t kKeptLineRoom = 16 * 1024;

void dispatch(const Installed& installed, Event& event) noexcept {
  // The line is formatted at most once, into this thread's buffer; a layer that logs while
  // handling an event gets a buffer of its own, so the outer line stays intact.
  thread_local std::string t_buffer;
  thread_local bool t_in_use = false;
  std::string nested;
  const bool outer = !t_in_use;
  std::string& buffer = outer ? t_buffer : nested;
  t_in_use = true;
  LineCache line(buffer);
  event.line = &line;
  for (const auto& layer : installed.pipeline.layers) {
    try {
      layer->on_event(event);
    } catch (...) {
      // A layer that fails (out of memory) loses this line; logging never breaks the caller.
    }
  }
  event.line = nullptr;
  if (outer) {
    if (t_buffer.capacity() > kKeptLineRoom) std::string().swap(t_buffer);
    t_in_use = false;
  }
}

}  // namespace

void install(Pipeline pipeline) {
  replace(new Installed{std::move(pipeline)});
}

void uninstall() {
  replace(nullptr);
}

LevelFilter max_level() noexcept {
  const Installed* installed = g_current.load(std::memory_order_acquire);
  return installed ? installed->pipeline.filter.max_level() : LevelFilter::Off;
}

bool enabled(Level level, std::string_view target) noexcept {
  const Installed* installed = g_current.load(std::memory_order_acquire);
  return installed != nullptr && installed->pipeline.filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, Fields fields) {
  const Installed* installed = g_current.load(std::memory_order_acquire);
  if (installed == nullptr) return;
  Event event{level,
              target,
              target,
              message,
              std::span<const Field>(fields.begin(), fields.size()),
              now(installed->pipeline.clock)};
  dispatch(*installed, event);
}

void emit_plain(Level level, std::string_view target, std::string_view text) {
  const Installed* installed = g_current.load(std::memory_order_acquire);
  if (installed == nullptr || !installed->pipeline.filter.enabled(level, target)) return;
  Event event{level, target, "log", text, {}, now(installed->pipeline.clock)};
  dispatch(*installed, event);
}

// ---------------------------------------------------------------------------------------------
// Spans.

std::vector<const detail::SpanData*>& detail::entered_spans() noexcept {
  thread_local std::vector<const SpanData*> stack;
  return stack;
}

Span::Span(Level level, std::string_view target, std::string_view name, Fields fields)
    : Span(level, target, name, std::vector<Field>(fields)) {}

Span::Span(Level level, std::string_view target, std::string_view name, std::vector<Field> fields) {
  if (!enabled(level, target)) return;
  auto data = std::make_shared<detail::SpanData>();
  data->name = std::string(name);
  data->fields = std::move(fields);
  data->render();
  data_ = std::move(data);
}

void Span::record(std::string_view name, Value value) {
  if (!data_) return;
  std::lock_guard lock(data_->mutex);
  auto it = std::find_if(data_->fields.begin(), data_->fields.end(),
                         [&](const Field& field) { return field.name == name; });
  if (it != data_->fields.end()) {
    it->value = std::move(value);
  } else {
    data_->fields.push_back(Field{std::string(name), std::move(value)});
  }
  data_->render();
}

Span::Entered Span::enter() const {
  return Entered(data_);
}

Span::Entered::Entered(std::shared_ptr<detail::SpanData> data) : data_(std::move(data)) {
  if (data_) detail::entered_spans().push_back(data_.get());
}

Span::Entered::Entered(Entered&& other) noexcept : data_(std::move(other.data_)) {}

Span::Entered::~Entered() {
  if (!data_) return;
  // Normally the innermost; search from the top so that an out-of-order exit removes the
  // right entry.
  auto& stack = detail::entered_spans();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (*it == data_.get()) {
      stack.erase(std::next(it).base());
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Console and file layers.

std::string_view styled_line(const Event& event) {
  if (event.line != nullptr) return event.line->get(event);
  thread_local std::string t_own;
  t_own.clear();
  format_styled(t_own, event);
  return t_own;
}

void ConsoleLayer::on_event(const Event& event) {
  writer_->try_push(styled_line(event));
}

void FileLayer::on_event(const Event& event) {
  writer_->try_push(styled_line(event));
}

}  // namespace logging
