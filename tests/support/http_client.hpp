#pragma once

// A small blocking HTTP/1.1 client on one keep-alive connection, for tests.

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
// then says why.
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
  // request's answer is read without body. Throws on a broken connection.
  HttpResponse request(std::string_view method, std::string_view target,
                       const Headers& headers = {}, std::string_view body = {});
  HttpResponse get(std::string_view target, const Headers& headers = {}) {
    return request("GET", target, headers);
  }

  // Writes bytes as they are, and reads one answer (for malformed or hand-made requests).
  void send_raw(std::string_view bytes);
  HttpResponse read_response(bool head = false);
  // Reads at most `max` bytes as they arrive (empty at end of stream).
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

}  // namespace test_support
