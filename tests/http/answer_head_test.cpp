// The one list of an answer head's fields, which both ways of writing a head write.

#include "http/answer_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Flattens the head's fields into name/value pairs in the order fields() yields them, so a whole
// list is checked with one EXPECT_EQ.
Fields listed(const http::AnswerHead& head) {
  Fields out;
  for (const auto& f : head.fields()) out.emplace_back(f.name, f.value);
  return out;
}

// The expected lists show the handler's own fields first, in their order, then content-length,
// then a connection field only where the framing needs one; 204 drops content-length, and 304 and
// interim statuses write no framing at all.
TEST(AnswerHead, FieldsInTheirOrderThenTheFraming) {
  struct Case {
    const char* name;
    unsigned status;
    Fields own;
    std::uint64_t length;
    http::Framing framing;
    Fields expected;
  };
  // With HTTP/1.1 keep-alive no connection field is written; HTTP/1.0 keep-alive writes
  // "keep-alive", and closing writes "close" in both versions.
  const http::Framing keep{.keep_alive = true, .http10 = false};
  const http::Framing close{.keep_alive = false, .http10 = false};
  const http::Framing keep10{.keep_alive = true, .http10 = true};
  const http::Framing close10{.keep_alive = false, .http10 = true};
  const std::vector<Case> cases = {
      {"kept alive",
       200,
       {{"content-type", "text/plain"}},
       3,
       keep,
       {{"content-type", "text/plain"}, {"content-length", "3"}}},
      {"closed", 201, {}, 0, close, {{"content-length", "0"}, {"connection", "close"}}},
      {"HTTP/1.0 kept alive",
       200,
       {},
       12345678901234,
       keep10,
       {{"content-length", "12345678901234"}, {"connection", "keep-alive"}}},
      {"HTTP/1.0 closed", 200, {}, 1, close10, {{"content-length", "1"}, {"connection", "close"}}},
      {"no body: 204", 204, {{"x-a", "1"}}, 9, close, {{"x-a", "1"}, {"connection", "close"}}},
      {"no body: 304", 304, {}, 9, keep, {}},
      {"no body: interim", 100, {}, 0, keep, {}},
      {"own framing dropped",
       200,
       {{"Content-Length", "99"},
        {"CONNECTION", "keep-alive"},
        {"transfer-encoding", "chunked"},
        {"x-b", "2"}},
       2,
       keep,
       {{"x-b", "2"}, {"content-length", "2"}}},
      {"repeated names kept in order",
       200,
       {{"x-a", "1"}, {"x-b", "2"}, {"X-A", "3"}},
       0,
       keep,
       {{"x-a", "1"}, {"x-b", "2"}, {"X-A", "3"}, {"content-length", "0"}}},
      {"line breaks removed, blanks trimmed",
       200,
       {{"x-pad", " \tv \t"}, {"x-b\r\nr", "a\nb"}, {"x-blank", " \t "}},
       0,
       keep,
       {{"x-pad", "v"}, {"x-br", "ab"}, {"x-blank", ""}, {"content-length", "0"}}},
  };
  // SCOPED_TRACE names the failing case, since every case runs inside this one test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response r;
    r.status = c.status;
    r.headers = c.own;
    // The length is given apart from the response, which has no body here, so content-length comes
    // from c.length alone; for example 12345678901234 is written as it is, beyond 32 bits.
    const http::AnswerHead head(r, c.length, c.framing);
    EXPECT_EQ(head.status(), c.status);
    EXPECT_EQ(listed(head), c.expected);
  }
}

TEST(AnswerHead, ReasonPhraseOfTheStatusEmptyWhenUnknown) {
  for (const auto& [status, reason] : std::vector<std::pair<unsigned, std::string>>{
           {200, "OK"}, {100, "Continue"}, {431, "Request Header Fields Too Large"}, {299, ""}}) {
    http::Response r = http::Response::empty(status);
    // The framing is value-initialized with {}, since only the reason phrase is checked; 299 has
    // no known phrase, so reason() is empty.
    EXPECT_EQ(http::AnswerHead(r, 0, {}).reason(), reason) << status;
  }
}

}  // namespace
