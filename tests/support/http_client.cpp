#include "support/http_client.hpp"

#include <poll.h>

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace test_support {

namespace {
namespace asio = boost::asio;
namespace beast_http = boost::beast::http;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto n = lower(name);
  for (const auto& [k, v] : headers) {
    if (k == n) return v;
  }
  return std::nullopt;
}

const nlohmann::json& HttpResponse::json() const {
  if (!parsed_json) {
    auto v = nlohmann::json::parse(body, nullptr, false);
    parsed_json = v.is_discarded() ? nlohmann::json() : std::move(v);
  }
  return *parsed_json;
}

nlohmann::json& HttpResponse::json() {
  std::as_const(*this).json();
  return *parsed_json;
}

struct HttpClient::Impl {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  boost::beast::flat_buffer buffer;
};

HttpClient::HttpClient(std::uint16_t port, std::string host) : impl_(std::make_unique<Impl>()) {
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), port);
  impl_->socket.connect(endpoint);
}

HttpClient::~HttpClient() = default;

void HttpClient::send_raw(std::string_view bytes) {
  asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()));
}

HttpResponse HttpClient::read_response(bool head) {
  beast_http::response_parser<beast_http::string_body> parser;
  parser.body_limit(boost::none);
  parser.skip(head);
  beast_http::read(impl_->socket, impl_->buffer, parser);
  auto& msg = parser.get();
  HttpResponse r;
  r.status = msg.result_int();
  for (const auto& f : msg) r.headers.emplace_back(lower(f.name_string()), std::string(f.value()));
  r.body = std::move(msg.body());
  return r;
}

HttpResponse HttpClient::request(std::string_view method, std::string_view target,
                                 const Headers& headers, std::string_view body) {
  std::string req;
  req += method;
  req += ' ';
  req += target;
  req += " HTTP/1.1\r\nhost: 127.0.0.1\r\n";
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    req += k + ": " + v + "\r\n";
    has_length = has_length || lower(k) == "content-length";
  }
  if (!body.empty() && !has_length)
    req += "content-length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  send_raw(req);
  return read_response(method == "HEAD");
}

std::string HttpClient::read_some(std::size_t max) {
  std::string out;
  if (impl_->buffer.size() > 0) {
    auto n = std::min(max, impl_->buffer.size());
    auto data = impl_->buffer.data();
    out.assign(static_cast<const char*>(data.data()), n);
    impl_->buffer.consume(n);
    return out;
  }
  out.resize(max);
  boost::system::error_code ec;
  auto n = impl_->socket.read_some(asio::buffer(out), ec);
  out.resize(ec ? 0 : n);
  return out;
}

bool HttpClient::closed_by_peer(std::chrono::milliseconds timeout) {
  pollfd p{impl_->socket.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char c;
  boost::system::error_code ec;
  auto n = impl_->socket.read_some(asio::buffer(&c, 1), ec);
  return ec || n == 0;
}

HttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                          const Headers& headers, std::string_view body) {
  HttpClient client(port);
  return client.request(method, target, headers, body);
}

}  // namespace test_support
