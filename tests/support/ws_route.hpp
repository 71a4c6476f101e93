#pragma once

// The /ws upgrade route over loopback without the whole server: a small acceptor of its own
// hands each connection over the way the server does (check, then takeover with the stream; a
// refusal answered as it is), and a blocking WebSocket client.

#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>

#include "http/upgrade.hpp"

namespace test_support {

class RouteWs {
 public:
  explicit RouteWs(std::shared_ptr<const http::UpgradeHandler> route);
  ~RouteWs();
  RouteWs(const RouteWs&) = delete;
  RouteWs& operator=(const RouteWs&) = delete;

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<const http::UpgradeHandler> route_;
  std::thread thread_;  // runs io_, as one worker thread of the server runs its context
};

// Its connection, handshake, reads and close wait at most kWaitLimit each: one that runs out throws
// WaitExpired and closes the connection.
struct ClientWs {
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};

  // Connected and past the handshake (whose accept value Beast checks).
  explicit ClientWs(unsigned short port);
  // The next message, which must be a text.
  std::string lire();
  // Sends a Close and reads until the server's.
  void fermer(boost::beast::websocket::close_code code);

 private:
  // Texts read so far, for the message of a read that runs out.
  std::size_t lus_ = 0;
};

}  // namespace test_support
