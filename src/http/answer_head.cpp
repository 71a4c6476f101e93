#include "http/answer_head.hpp"

#include <fmt/format.h>

#include "logging/request_trace.hpp"
#include "text/ascii.hpp"
#include "text/trim.hpp"

namespace http {

namespace {

// Framing fields of the answer's own, replaced by the server's.
bool framing_field(std::string_view name) {
  return text::iequals(name, "content-length") || text::iequals(name, "connection") ||
         text::iequals(name, "transfer-encoding");
}

}  // namespace

AnswerHead::AnswerHead(const Response& r, std::uint64_t content_length, Framing framing)
    : status_(r.status), reason_(logging::request_trace::reason_phrase(r.status)) {
  for (const auto& [name, value] : r.headers) {
    if (framing_field(name)) continue;
    fields_.push_back({kept(name), text::trim(kept(value), text::kSpaceTab)});
  }
  const bool bodyless = status_ < 200 || status_ == 204 || status_ == 304;
  if (!bodyless) {
    const auto end = fmt::format_to(length_, "{}", content_length);
    fields_.push_back({"content-length", std::string_view(length_, end)});
  }
  if (!framing.keep_alive) {
    fields_.push_back({"connection", "close"});
  } else if (framing.http10) {
    fields_.push_back({"connection", "keep-alive"});
  }
}

// `text` without its line breaks: a line break in a field would end the head early.
std::string_view AnswerHead::kept(std::string_view text) {
  if (text.find_first_of("\r\n") == std::string_view::npos) return text;
  std::string& out = cleaned_.emplace_front();
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

}  // namespace http
