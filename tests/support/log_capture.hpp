/*
 * Captures logging events in memory for tests. Installed puts a pipeline in place for its own
 * lifetime, with a parsed filter, a clock that never moves and one CaptureLayer. The layer turns
 * each event it is handed into a Captured entry holding its plain and coloured formatted lines.
 * Tests then read the entries, count messages or compare lines, which stay the same from run to
 * run because every event carries the same time.
 */
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/pipeline.hpp"

namespace logging_test {

// One event as a layer saw it, with its plain and coloured lines.
struct Captured {
  logging::Level level;
  std::string target;
  std::string module;
  std::string line;
  std::string coloured;
  std::string message = {};
  std::size_t nb_fields = 0;  // besides the message
};

class CaptureLayer : public logging::Layer {
 public:
  void on_event(const logging::Event& event) override {
    // The two line fields start empty and are filled by format_line below; nb_fields counts the
    // event's fields besides its message.
    Captured c{event.level, std::string(event.target),  std::string(event.module), {},
               {},          std::string(event.message), event.fields.size()};
    // Formatting happens before the lock is taken, so only the append is serialised between
    // threads that log at once.
    logging::format_line(c.line, event, false);
    logging::format_line(c.coloured, event, true);
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(c));
  }

  // Returns a copy taken under the lock, so count() and lines() iterate without holding it.
  std::vector<Captured> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // How many events had that message.
  std::size_t count(std::string_view message) const {
    std::size_t n = 0;
    for (const auto& e : events()) n += e.message == message;
    return n;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.line);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Captured> events_;
};

// 2025-03-22T12:34:56.789012Z
inline logging::TimePoint fixed_time() {
  using namespace std::chrono;
  return sys_days{year{2025} / 3 / 22} + hours{12} + minutes{34} + seconds{56} +
         microseconds{789012} + nanoseconds{345};
}

// Installs a pipeline with `filter` and a capture layer at a fixed time; uninstalls at the end.
class Installed {
 public:
  explicit Installed(std::string_view filter) : layer_(std::make_shared<CaptureLayer>()) {
    logging::Pipeline pipeline;
    pipeline.filter = logging::Filter::parse(filter);
    pipeline.layers.push_back(layer_);
    // Each event gets this same instant, so expected lines can hold a literal timestamp.
    pipeline.clock = [] { return fixed_time(); };
    logging::install(std::move(pipeline));
  }
  // Copies are deleted so that uninstall runs exactly once for each install.
  ~Installed() { logging::uninstall(); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

  // Stays valid while this object lives, since layer_ shares ownership with the installed
  // pipeline.
  CaptureLayer& layer() { return *layer_; }
  std::vector<std::string> lines() const { return layer_->lines(); }

 private:
  std::shared_ptr<CaptureLayer> layer_;
};

}  // namespace logging_test
