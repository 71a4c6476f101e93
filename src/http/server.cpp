// The server's face: construction (binding), serving until the first stop signal, and the stop.

#include "http/server.hpp"

#include <csignal>
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "http/server_impl.hpp"
#include "logging/logging.hpp"

namespace http {

namespace asio = boost::asio;

Server::Server(Runtime& runtime, Router router, std::filesystem::path static_root,
               const std::string& host, std::uint16_t port, Deadlines deadlines)
    : impl_(std::make_shared<Impl>(runtime, std::move(router), static_root, deadlines)) {
  impl_->bind(host, port);
}

Server::~Server() {
  boost::system::error_code ignored;
  impl_->signals.reset();
  impl_->acceptor.close(ignored);
}

std::uint16_t Server::local_port() const {
  boost::system::error_code ec;
  auto e = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : e.port();
}

void Server::stop() {
  auto impl = impl_;
  asio::post(impl->accept_executor, [impl] { impl->begin_stop(); });
}

std::optional<std::string> Server::serve() {
  auto impl = impl_;
  {
    std::lock_guard lock(impl->mutex);
    impl->accepting = true;
  }
  // SIGINT (Ctrl+C) and SIGTERM (a service manager, a container stop) both ask for the stop.
  // They are listened to from here on, once: after the first of either, the default action of
  // both is back, so a second one of either kind ends the process at once.
  impl->signals = std::make_unique<asio::signal_set>(impl->accept_executor);
  boost::system::error_code ec;
  impl->signals->add(SIGINT, ec);
  if (!ec) impl->signals->add(SIGTERM, ec);
  if (ec) {
    std::fprintf(stderr, "Impossible d'installer le handler Ctrl+C: %s\n", ec.message().c_str());
    std::fflush(stderr);
    stop();
  } else {
    impl->signals->async_wait([impl](const boost::system::error_code& wait_ec, int) {
      if (wait_ec) return;
      // The default action is back before the line says so: a second signal that follows the
      // line must end the process, not be taken by this set, which no longer waits for it.
      boost::system::error_code ignored;
      impl->signals->clear(ignored);
      KV_INFO("korvane", "Signal d'arrêt reçu, fermeture en cours...");
      impl->begin_stop();
    });
  }
  asio::co_spawn(impl->accept_executor, impl->accept_loop(), [impl](std::exception_ptr e) {
    if (!e) return;
    std::string text = "unknown error";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text = ex.what();
    } catch (...) {
    }
    {
      std::lock_guard lock(impl->mutex);
      impl->error = text;
      impl->accepting = false;
    }
    impl->begin_stop();
  });

  std::unique_lock lock(impl->mutex);
  impl->done.wait(lock,
                  [&] { return impl->stopping && !impl->accepting && impl->connections.empty(); });
  return impl->error;
}

}  // namespace http
