// The listening side of the server: binding, the accept loop and the graceful stop.

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cassert>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/server_impl.hpp"
#include "logging/logging.hpp"

namespace http {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Bytes of an answer the kernel may hold not yet sent (TCP_NOTSENT_LOWAT). Smaller costs
// throughput on loopback; with this a client is stalled only below ~32 KiB per write deadline.
constexpr int kUnsentLimit = 64 * 1024;

std::string os_error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  }
  return ec.message();
}

bool connection_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset;
}

std::string endpoint_text(const tcp::endpoint& e) {
  auto a = e.address();
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), e.port());
  return fmt::format("{}:{}", a.to_string(), e.port());
}

}  // namespace

void Server::Impl::bind(const std::string& host, std::uint16_t port) {
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  // A literal socket address is used as it is; anything else goes to the resolver.
  std::string literal = host;
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
    auto v6 = asio::ip::make_address_v6(literal.substr(1, literal.size() - 2), ec);
    if (!ec) endpoints.emplace_back(v6, port);
  } else {
    auto v4 = asio::ip::make_address_v4(literal, ec);
    if (!ec) endpoints.emplace_back(v4, port);
  }
  if (endpoints.empty()) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
      throw BindError(fmt::format("failed to lookup address information: {}", ::gai_strerror(rc)));
    }
    for (auto* a = found; a != nullptr; a = a->ai_next) {
      tcp::endpoint e;
      if (a->ai_addrlen <= e.capacity()) {
        std::memcpy(e.data(), a->ai_addr, a->ai_addrlen);
        e.resize(a->ai_addrlen);
        endpoints.push_back(e);
      }
    }
    ::freeaddrinfo(found);
  }
  if (endpoints.empty()) throw BindError("could not resolve to any address");

  boost::system::error_code last;
  for (const auto& e : endpoints) {
    boost::system::error_code step;
    acceptor.open(e.protocol(), step);
    if (!step) acceptor.set_option(tcp::acceptor::reuse_address(true), step);
    if (!step) acceptor.bind(e, step);
    if (!step) acceptor.listen(128, step);
    if (!step) {
      KV_DEBUG(kServerTarget,
               fmt::format("listening on {}", endpoint_text(acceptor.local_endpoint())));
      return;
    }
    last = step;
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  throw BindError(os_error_text(last));
}

asio::awaitable<void> Server::Impl::accept_loop() {
  assert(accept_executor.running_in_this_thread());
  auto self = shared_from_this();
  while (true) {
    // Each connection goes to the next worker in turn, whose I/O context becomes its
    // socket's executor.
    const Executor executor = rt.next().get_executor();
    auto [ec, socket] = co_await acceptor.async_accept(executor, use_tuple);
    {
      std::lock_guard lock(mutex);
      if (stopping) {
        boost::system::error_code ignored;
        socket.close(ignored);
        break;
      }
    }
    if (ec) {
      if (ec == asio::error::operation_aborted) break;
      if (connection_error(ec)) continue;
      KV_ERROR(kServerTarget, "accept error", {{"error", ec.message()}});
      asio::steady_timer pause(accept_executor, std::chrono::seconds(1));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Keep little of an answer queued unsent in the kernel: a waiting write then resumes once
    // the client has taken half of it, so that the write deadline measures the client's
    // progress. With the default, a send buffer of megabytes wakes the writer only once the
    // client has drained a third of it, which takes longer than the deadline for a slow one.
    const int unsent_limit = kUnsentLimit;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent_limit,
                 sizeof unsent_limit);
    auto c = std::make_shared<Connection>(std::move(socket), executor);
    {
      std::lock_guard lock(mutex);
      connections.insert(c);
    }
    asio::co_spawn(executor, serve_connection(*this, c), [self, c](std::exception_ptr e) {
      if (e) {
        // A fault escaping a connection must not take the worker thread down with it.
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          KV_ERROR(kServerTarget, "connection error", {{"error", std::string(ex.what())}});
        } catch (...) {
        }
        self->forget(c);
      }
    });
  }
  {
    std::lock_guard lock(mutex);
    accepting = false;
  }
  done.notify_all();
}

void Server::Impl::forget(const std::shared_ptr<Connection>& c) {
  {
    std::lock_guard lock(mutex);
    connections.erase(c);
  }
  done.notify_all();
}

void Server::Impl::begin_stop() {
  assert(accept_executor.running_in_this_thread());
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    stopping = true;
    open.assign(connections.begin(), connections.end());
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
  // A connection waiting for a request is closed at once; one inside a request ends after
  // its answer, or at its next deadline if its client has stalled. The closing runs on the
  // connection's own thread: there it cannot come between the coroutine's look at `stopping`
  // and its wait for the next request.
  for (auto& c : open) {
    asio::post(c->executor, [c] {
      assert(c->executor.running_in_this_thread());
      if (c->idle) {
        boost::system::error_code ignored_close;
        c->stream.socket().close(ignored_close);
      }
    });
  }
  done.notify_all();
}

}  // namespace http
