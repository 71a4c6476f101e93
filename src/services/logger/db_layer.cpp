/*
 * Turns WARN and ERROR log events into LogEntry rows handed to the log channel without waiting.
 * Events raised on a thread that holds a StoringEntries guard are skipped. The entry's message
 * comes from the event's message or from a later field named "message".
 */
#include "services/logger/db_layer.hpp"

#include <cassert>
#include <variant>

namespace services::logger {

namespace {

// Per-thread, so only the thread that stores entries is muted; other threads keep producing
// entries.
thread_local bool t_storing_entries = false;

// Text and Display values give their string as it is; any other kind is rendered by format_value.
std::string debug_form(const logging::Value& value) {
  if (const auto* text = std::get_if<logging::Text>(&value.storage())) return text->value;
  if (const auto* shown = std::get_if<logging::Display>(&value.storage())) return shown->value;
  std::string out;
  logging::format_value(out, value);
  return out;
}

}  // namespace

StoringEntries::StoringEntries() {
  // One writer per thread: its own events would otherwise be fed back to the channel.
  assert(!t_storing_entries);
  t_storing_entries = true;
}

StoringEntries::~StoringEntries() {
  t_storing_entries = false;
}

void MessageVisitor::visit(std::string_view name, const logging::Value& value) {
  if (name != "message") return;
  message = debug_form(value);
}

void DbLogLayer::on_event(const logging::Event& event) {
  if (event.level != logging::Level::Warn && event.level != logging::Level::Error) return;
  if (t_storing_entries) return;
  MessageVisitor visitor;
  // Visited first, so a field named "message" visited later replaces it.
  if (!event.message.empty()) visitor.visit("message", logging::Text{std::string(event.message)});
  for (const logging::Field& field : event.fields) visitor.visit(field.name, field.value);
  // The result of try_send is ignored: when the channel is full or closed, the entry is dropped.
  sender_.try_send(LogEntry{logging::format_time_millis(event.time),
                            event.level == logging::Level::Error ? "ERROR" : "WARN",
                            std::string(event.module), std::move(visitor.message)});
}

}  // namespace services::logger
