#pragma once

// The head of an answer, decided once: what its status line says and which fields follow, in
// their order. Both ways of writing a head (by hand, or with Beast's serializer) write this
// list, so they cannot disagree on which answers have a body or what the connection field says.

#include <cstdint>
#include <forward_list>
#include <span>
#include <string>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "http/response.hpp"

namespace http {

// What the answer says about the connection.
struct Framing {
  // False: "connection: close". The server answers so when the request did not ask to keep
  // the connection, and to every request it answers once a stop has begun.
  bool keep_alive = true;
  // The request was HTTP/1.0, whose connections close unless the answer says
  // "connection: keep-alive".
  bool http10 = false;
};

struct HeadField {
  std::string_view name;
  std::string_view value;
};

// The status, its reason phrase ("" when none is known) and the fields of the head of `r`:
// r's own fields in their order (its framing fields dropped, line breaks removed, blanks
// trimmed from both ends of each value), then "content-length" (unless the status has no
// body) and the connection field. The fields view `r` and this object: it is neither copied
// nor moved, and `r`'s fields must outlive it.
class AnswerHead {
 public:
  AnswerHead(const Response& r, std::uint64_t content_length, Framing framing);
  AnswerHead(const AnswerHead&) = delete;
  AnswerHead& operator=(const AnswerHead&) = delete;

  unsigned status() const { return status_; }
  std::string_view reason() const { return reason_; }
  std::span<const HeadField> fields() const { return {fields_.data(), fields_.size()}; }

 private:
  std::string_view kept(std::string_view text);

  unsigned status_;
  std::string_view reason_;
  boost::container::small_vector<HeadField, 12> fields_;
  // Fields that had line breaks, without them (rare: most fields are viewed in `r`).
  std::forward_list<std::string> cleaned_;
  char length_[24];
};

}  // namespace http
