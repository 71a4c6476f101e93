#pragma once

// A small blocking HTTP/1.1 client on one keep-alive connection, for tests. Every read and write
// waits at most kWaitLimit: one that runs out throws WaitExpired (what it awaited, what it had)
// and leaves the client broken, so that every later call on it throws at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One answer. Status 0 when none came (a broken connection, a server that is gone): the body
// then says why. An answer that does not come in time is no answer: WaitExpired.
struct HttpResponse {
  unsigned status = 0;
  Headers headers;  // names in lower case
  std::string body;

  // The first field of that name (any letter case), if present.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }

  // The body parsed as JSON, once, on first use; null when it is not JSON. Indexing a missing
  // key of a non-const answer gives null, as for any JSON value.
  nlohmann::json& json();
  const nlohmann::json& json() const;

  // Filled by json().
  mutable std::optional<nlohmann::json> parsed_json = {};
};

class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port, std::string host = "127.0.0.1");
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Sends one request and reads its answer. A body is sent with content-length; a HEAD
  // request's answer is read without body. Throws on a broken connection, and WaitExpired.
  HttpResponse request(std::string_view method, std::string_view target,
                       const Headers& headers = {}, std::string_view body = {});
  HttpResponse get(std::string_view target, const Headers& headers = {}) {
    return request("GET", target, headers);
  }

  // Writes bytes as they are, and reads one answer (for malformed or hand-made requests).
  void send_raw(std::string_view bytes);
  HttpResponse read_response(bool head = false);
  // Reads at most `max` bytes as they arrive (empty at end of stream), waiting at most
  // kWaitLimit for the first.
  std::string read_some(std::size_t max);

  // True when the server closes the connection within `timeout` (end of stream or reset).
  bool closed_by_peer(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request on a fresh connection.
HttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                          const Headers& headers = {}, std::string_view body = {});

// The head of the answer to `request`, written as it is on a fresh connection: every byte up to
// and with its blank line.
std::string answer_head(std::uint16_t port, std::string_view request);

}  // namespace test_support
