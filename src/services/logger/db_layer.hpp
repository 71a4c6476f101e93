#pragma once

// The last layer of the pipeline: warnings and errors copied into table `logs` through the
// log-entry channel.

#include <string>
#include <string_view>
#include <utility>

#include "logging/pipeline.hpp"
#include "services/logger/entry_queue.hpp"

namespace services::logger {

// Collects the text of the field named "message"; other fields are ignored.
struct MessageVisitor {
  std::string message;
  void visit(std::string_view name, const logging::Value& value);
};

// Every WARN and ERROR event that passed the filter becomes a LogEntry handed to the channel
// without waiting.
class DbLogLayer : public logging::Layer {
 public:
  explicit DbLogLayer(LogSender sender) : sender_(std::move(sender)) {}
  void on_event(const logging::Event& event) override;

 private:
  LogSender sender_;
};

// Marks the current thread, while it lives, as the one that stores entries: the events its own
// inserts raise (a failing statement reported by SQLite) are shown but not turned into new
// entries, which would otherwise feed a failing database an endless stream of rows to refuse.
class StoringEntries {
 public:
  StoringEntries();
  ~StoringEntries();
  StoringEntries(const StoringEntries&) = delete;
  StoringEntries& operator=(const StoringEntries&) = delete;
};

}  // namespace services::logger
