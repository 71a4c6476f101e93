// Clients that stall, trickle, stop reading or go silent, against the real binary with its
// socket deadlines made short (KORVANE_SOCKET_DEADLINE_MS), and the answers that could send a
// browser elsewhere or close a connection it asked to keep.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/system/system_error.hpp>

#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/ws_route.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::KorvaneServer;
using test_support::TempDir;

// Short, for the tests where the server must give up on a client: a test that is held up only
// makes its client look worse.
constexpr auto kDeadline = 1000ms;
// For the tests where the server must keep a client that keeps up: more than ten times what
// a loaded machine may hold the test up for (about a second).
constexpr std::chrono::milliseconds kPatientDeadline = 20s;
// How long a test waits for what the deadline should bring about: far longer than it, so
// that only a server that never acts fails.
constexpr auto kPatience = test_support::kWaitLimit;
// Far more than the sockets between the server and a client that stops reading can hold.
constexpr std::size_t kBigFile = 16u << 20;
// Enough for a download to last several deadlines at a slow client's pace.
constexpr std::size_t kMediumFile = 4u << 20;
constexpr const char* kWsGone = "Client WebSocket déconnecté";

// A bare TCP client, with a small receive buffer when asked (so that a server writing to it
// soon has to wait for it to read).
class RawClient {
 public:
  explicit RawClient(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { ::close(fd_); }

  void send(std::string_view bytes) {
    if (!try_send(bytes)) throw std::runtime_error("send failed");
  }
  // False when the server has closed the connection meanwhile.
  bool try_send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Up to `max` bytes, waiting at most `wait` for the first; "" with closed() set once the
  // server has closed the connection (end of stream or reset).
  std::string read_some(std::size_t max, std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
    scratch_.resize(std::min(max, kScratch));
    const auto n = ::recv(fd_, scratch_.data(), scratch_.size(), 0);
    if (n <= 0) {
      closed_ = true;
      return {};
    }
    return scratch_.substr(0, static_cast<std::size_t>(n));
  }

  // Reads whatever comes until the server closes the connection, for at most `wait` without
  // a byte arriving; the bytes read.
  std::string read_to_close(std::chrono::milliseconds wait = kPatience) {
    std::string all;
    while (!closed_) {
      auto piece = read_some(1 << 20, wait);
      if (piece.empty() && !closed_) break;
      all += piece;
    }
    return all;
  }

  bool closed() const { return closed_; }

  std::uint16_t local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }

 private:
  static constexpr std::size_t kScratch = 256 * 1024;
  int fd_ = -1;
  bool closed_ = false;
  std::string scratch_;
};

std::string file_of(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

KorvaneServer::Options with_deadlines(std::chrono::milliseconds each) {
  return {.env = {{"KORVANE_SOCKET_DEADLINE_MS", std::to_string(each.count())}}};
}
KorvaneServer::Options with_short_deadlines() {
  return with_deadlines(kDeadline);
}

// Whether the server's end of the loopback connection from `client_port` to `server_port` is
// still open (established), from the kernel's table: what a client that reads nothing cannot
// see for itself.
bool server_end_open(std::uint16_t server_port, std::uint16_t client_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto port_of = [](const std::string& address) {
      return std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16);
    };
    if (port_of(local) == server_port && port_of(remote) == client_port) return state == "01";
  }
  return false;
}

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nhost: x\r\n\r\n";
}

// Head and first bytes of a JSON body that never comes whole.
constexpr std::string_view kStalledBody =
    "POST /api/logs HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\n"
    "content-length: 100\r\n\r\n{\"level\":";

// Whether a fresh client gets its health answer. Against short deadlines, a test held up
// between its connect and its request may meet the head deadline: a client dropped without an
// answer tries again, twice; a server that answers nobody fails all three.
bool answers_fresh_client(std::uint16_t port) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      if (test_support::http_request(port, "GET", "/api/health").status == 200) return true;
    } catch (const boost::system::system_error&) {  // reset or closed before the answer
    }
  }
  return false;
}

// What came of a head sent a byte at a time and never ended.
struct Trickle {
  bool cut = false;       // the server closed the connection while the bytes kept coming
  bool held_up = false;   // the client paused for a whole deadline once: the cut proves nothing
  std::size_t bytes = 0;  // sent by the last try
  int tries = 0;
  std::string answered;  // whatever the server sent back
};

// One try of trickle_until_cut, on a fresh connection, until `until`.
Trickle trickle_once(std::uint16_t port, std::chrono::steady_clock::time_point until) {
  Trickle t;
  RawClient client(port);
  // A header line that never ends: the head stays incomplete however long it comes.
  const std::string start = "GET / HTTP/1.1\r\nhost: x\r\nx-slow: ";
  auto last = std::chrono::steady_clock::now();
  const auto note_pause = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - last >= kDeadline) t.held_up = true;
    last = now;
  };
  while (std::chrono::steady_clock::now() < until) {
    const char byte = t.bytes < start.size() ? start[t.bytes] : 'a';
    const bool sent = client.try_send(std::string_view(&byte, 1));
    note_pause();
    if (!sent) {  // closed by the server meanwhile
      t.cut = true;
      break;
    }
    ++t.bytes;
    // Waits a little between bytes, and sees the server's close as soon as it comes.
    t.answered += client.read_some(4096, kDeadline / 8);
    if (client.closed()) {
      note_pause();
      t.cut = true;
      break;
    }
  }
  return t;
}

// Sends a head a byte every eighth of the deadline, never its end, until the server closes
// the connection, for at most kPatience. The head deadline runs from the first byte, not from
// the last one: a server that gives each byte a deadline of its own keeps such a client for
// ever. A try that the machine held up for a deadline between two bytes shows nothing, since
// that server would cut it too: another one is made, within the same wait.
Trickle trickle_until_cut(std::uint16_t port) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  Trickle t;
  int tries = 0;
  do {
    t = trickle_once(port, until);
    t.tries = ++tries;
  } while (t.cut && t.held_up && std::chrono::steady_clock::now() < until);
  return t;
}

class HostileClients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    test_support::write_file(*dir_ / "static/html/index.html", "<h1>Korvane</h1>");
    test_support::write_file(*dir_ / "static/js/big.bin", file_of(kBigFile));
    server_ = new KorvaneServer(dir_->path(), with_short_deadlines());
    ASSERT_TRUE(server_->process().running()) << server_->process().err();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  static std::uint16_t port() { return server_->port(); }
  // The server still answers others, whatever the hostile client did.
  static void still_serving() { EXPECT_TRUE(answers_fresh_client(port())); }

  static TempDir* dir_;
  static KorvaneServer* server_;
};

TempDir* HostileClients::dir_ = nullptr;
KorvaneServer* HostileClients::server_ = nullptr;

TEST_F(HostileClients, StalledHeadsAreDroppedWithoutAnAnswer) {
  RawClient silent(port());  // connects and sends nothing
  RawClient partial(port());
  partial.send("GET / HTTP/1.1\r\n");
  const Trickle trickled = trickle_until_cut(port());
  EXPECT_TRUE(trickled.cut) << "the server kept a head that came a byte at a time, "
                            << trickled.bytes << " bytes in " << kPatience.count() / 1000
                            << " s, each well within the deadline";
  EXPECT_FALSE(trickled.cut && trickled.held_up)
      << "every try was held up for a deadline between two bytes: none shows a cut while "
         "bytes kept coming ("
      << trickled.tries << " tries)";
  EXPECT_EQ(trickled.answered, "");
  for (RawClient* c : {&silent, &partial}) {
    EXPECT_EQ(c->read_to_close(), "");
    EXPECT_TRUE(c->closed());
  }
  still_serving();
}

TEST_F(HostileClients, IdleKeepAliveConnectionIsClosed) {
  // As in answers_fresh_client: a client dropped before its request tries again.
  std::unique_ptr<test_support::HttpClient> client;
  unsigned status = 0;
  for (int attempt = 0; attempt < 3 && status != 200; ++attempt) {
    client = std::make_unique<test_support::HttpClient>(port());
    try {
      status = client->get("/api/health").status;
    } catch (const boost::system::system_error&) {
    }
  }
  ASSERT_EQ(status, 200u);
  EXPECT_TRUE(client->closed_by_peer(kPatience));
}

TEST_F(HostileClients, StalledBodyIsDroppedWithoutAnAnswer) {
  RawClient client(port());
  client.send(kStalledBody);
  EXPECT_EQ(client.read_to_close(), "");
  EXPECT_TRUE(client.closed());
  still_serving();
}

TEST_F(HostileClients, ReaderThatStopsIsDropped) {
  RawClient client(port(), 16 * 1024);
  client.send(get("/js/big.bin"));
  std::string received = client.read_some(4096, kPatience);
  ASSERT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received;
  // Reads nothing until the server gave up: it fills what the sockets hold, then waits in vain.
  ASSERT_TRUE(test_support::wait_until([&] {
    return !server_end_open(port(), client.local_port());
  })) << "the server kept its end of the connection of a client that reads nothing";
  received += client.read_to_close();
  EXPECT_TRUE(client.closed());
  EXPECT_LT(received.size(), kBigFile);
  still_serving();
}

// A download that outlasts the write deadline, its client taking some bytes well within it
// each time, is served whole: the deadline is for each write, not for the answer.
TEST(HostileClientsPatient, SlowButProgressingDownloadIsServedToTheEnd) {
  TempDir dir;
  test_support::write_file(dir / "static/js/medium.bin", file_of(kMediumFile));
  KorvaneServer server(dir.path(), with_deadlines(kPatientDeadline));
  ASSERT_TRUE(server.process().running()) << server.process().err();
  RawClient client(server.port(), 16 * 1024);
  client.send(get("/js/medium.bin"));
  // A piece at a time, for longer than the deadline, then the rest as fast as it comes. Its
  // pace makes sure the answer is not over before (far less than half the file is taken).
  std::string received;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < kPatientDeadline * 5 / 4 && !client.closed()) {
    received += client.read_some(16 * 1024, kPatience);
    std::this_thread::sleep_for(kPatientDeadline / 40);
  }
  ASSERT_LT(received.size(), kMediumFile / 2) << "the answer went too fast to outlast the deadline";
  while (received.find("\r\n\r\n") == std::string::npos && !client.closed()) {
    received += client.read_some(1 << 20, kPatience);
  }
  const auto head_end = received.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << received;
  const std::size_t whole = head_end + 4 + kMediumFile;
  while (received.size() < whole && !client.closed()) {
    received += client.read_some(1 << 20, kPatience);
  }
  EXPECT_EQ(received.size(), whole);
}

TEST_F(HostileClients, SilentWebSocketClientIsDroppedAndItsSubscriptionFreed) {
  const auto before = server_->process().out().size();
  RawClient phone(port());
  phone.send(
      "GET /ws HTTP/1.1\r\nhost: x\r\nconnection: upgrade\r\nupgrade: websocket\r\n"
      "sec-websocket-version: 13\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  const std::string head = phone.read_some(4096, kPatience);
  ASSERT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
  // Never answers the server's ping, as a phone put to sleep: the relay ends, which frees
  // the subscription, and the connection closes.
  phone.read_to_close();
  EXPECT_TRUE(phone.closed());
  ASSERT_TRUE(server_->process().wait_for_out(kWsGone, kPatience));
  EXPECT_NE(server_->process().out().find(kWsGone, before), std::string::npos);
}

// A client that answers the server's pings stays past the idle deadline: the server pings it
// at half the deadline, and pings it again rather than drop it at the deadline.
TEST(HostileClientsPatient, WebSocketClientThatAnswersPingsStays) {
  namespace websocket = boost::beast::websocket;
  TempDir dir;
  KorvaneServer server(dir.path(), with_deadlines(kPatientDeadline));
  ASSERT_TRUE(server.process().running()) << server.process().err();
  test_support::ClientWs client(server.port());
  auto& io = client.io;
  auto& ws = client.ws;
  int pings = 0;
  ws.control_callback([&](websocket::frame_type kind, boost::beast::string_view) {
    if (kind == websocket::frame_type::ping) ++pings;
  });
  // A pending read answers the server's pings, as a browser does.
  boost::beast::flat_buffer buffer;
  std::atomic<bool> read_ended{false};
  ws.async_read(buffer, [&](boost::system::error_code, std::size_t) { read_ended = true; });
  const auto deadline = std::chrono::steady_clock::now() + test_support::kWaitLimit;
  io.restart();
  while (pings < 2 && !read_ended && io.run_one_until(deadline) > 0) {
  }
  EXPECT_EQ(pings, 2) << "pings answered before the connection ended or the wait ran out";
  EXPECT_FALSE(read_ended);
  EXPECT_EQ(server.logged_count(kWsGone), 0u) << server.console();
  ws.next_layer().close();
  io.restart();
  io.run();
}

// Answers that have nothing to do with deadlines, from a server with its own.
class HostileAnswers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    test_support::write_file(*dir_ / "static/html/index.html", "<h1>Korvane</h1>");
    test_support::write_file(*dir_ / "static/html/sub/index.html", "<p>sub</p>");
    server_ = new KorvaneServer(dir_->path());
    ASSERT_TRUE(server_->process().running()) << server_->process().err();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  static std::uint16_t port() { return server_->port(); }

  static TempDir* dir_;
  static KorvaneServer* server_;
};

TempDir* HostileAnswers::dir_ = nullptr;
KorvaneServer* HostileAnswers::server_ = nullptr;

TEST_F(HostileAnswers, RedirectToADirectoryNeverStartsWithTwoSlashes) {
  struct Case {
    const char* target;
    const char* location;
  };
  for (const auto& c : {Case{"/sub", "/sub/"}, Case{"//sub", "/.//sub/"},
                        Case{"///sub?x=1", "/.///sub/?x=1"}, Case{"/sub?y", "/sub/?y"}}) {
    auto r = test_support::http_request(port(), "GET", c.target);
    EXPECT_EQ(r.status, 307u) << c.target;
    EXPECT_EQ(r.header("location"), c.location) << c.target;
  }
}

TEST_F(HostileAnswers, Http10KeepAliveIsAnsweredAsKeptAndKept) {
  test_support::HttpClient client(port());
  for (int i = 0; i < 2; ++i) {
    client.send_raw("GET /api/health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto r = client.read_response();
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("connection"), "keep-alive");
    EXPECT_EQ(r.body, R"({"status":"ok","version":"0.6.0"})");
  }
  // Without it, an HTTP/1.0 connection is closed after its answer, as it always was.
  test_support::HttpClient once(port());
  once.send_raw("GET /api/health HTTP/1.0\r\n\r\n");
  EXPECT_EQ(once.read_response().header("connection"), "close");
  EXPECT_TRUE(once.closed_by_peer(kPatience));
}

// A stalled client is not a request in progress: Ctrl+C does not wait for it.
TEST(HostileClientsStop, InterruptWithStalledClientsStops) {
  TempDir dir;
  test_support::write_file(dir / "static/js/big.bin", file_of(kBigFile));
  KorvaneServer server(dir.path(), with_short_deadlines());
  ASSERT_TRUE(server.process().running()) << server.process().err();

  RawClient body(server.port());
  body.send(kStalledBody);
  RawClient reader(server.port(), 16 * 1024);
  reader.send(get("/js/big.bin"));
  ASSERT_FALSE(reader.read_some(4096, kPatience).empty());
  // Both are inside their request: the stop must not wait for them beyond their deadline.
  ASSERT_TRUE(answers_fresh_client(server.port()));
  EXPECT_EQ(server.interrupt_and_wait(kPatience), 0) << server.process().out();
  EXPECT_NE(server.process().out().find("Serveur arrêté proprement"), std::string::npos);
}

// Started with a low soft limit of open files (as many systems set it), the server still
// serves fresh clients while more stalled clients than that limit hold their connections.
TEST(HostileClientsFiles, StalledClientsBeyondTheSoftLimitLeaveRoomForOthers) {
  constexpr rlim_t kLowLimit = 1024;
  constexpr int kStalled = 1100;
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 2 * kStalled + 64) {
    GTEST_SKIP() << "the hard limit of open files is too low here: " << own.rlim_max;
  }
  TempDir dir;
  // The child inherits the low soft limit; this process takes its own back at once.
  rlimit low = own;
  low.rlim_cur = kLowLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::unique_ptr<KorvaneServer> server;
  try {
    // The stalled clients keep their connections for longer than this test waits.
    server = std::make_unique<KorvaneServer>(
        dir.path(), KorvaneServer::Options{.env = {{"KORVANE_SOCKET_DEADLINE_MS", "120000"}}});
  } catch (...) {
    ::setrlimit(RLIMIT_NOFILE, &own);
    throw;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_TRUE(server->process().running()) << server->process().err();

  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<RawClient>(server->port()));
    stalled.back()->send("GET / HTTP/1.1\r\n");
  }
  RawClient fresh(server->port());
  fresh.send(get("/api/health"));
  EXPECT_EQ(fresh.read_some(4096, kPatience).substr(0, 15), "HTTP/1.1 200 OK");
}

#if !defined(__SANITIZE_ADDRESS__)
long resident_megabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}
#endif

// Memory taken by a burst of large bodies is given back once they are answered.
TEST(HostileClientsMemory, BurstOfLargeBodiesLeavesMemoryNearIdle) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps memory on purpose";
#else
  TempDir dir;
  KorvaneServer server(dir.path());
  ASSERT_TRUE(server.process().running()) << server.process().err();
  const std::string body = "{\"x\":\"" + std::string((1u << 20) - 8, 'x') + "\"}";
  auto post = [&] {
    return test_support::http_request(server.port(), "POST", "/api/logs",
                                      {{"content-type", "application/json"}}, body)
        .status;
  };
  ASSERT_EQ(post(), 422u);  // missing fields: read, parsed, refused
  const long idle = resident_megabytes(server.process().pid());

  std::atomic<int> left{120};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 40; ++i) {
    clients.emplace_back([&] {
      while (left.fetch_sub(1) > 0) {
        if (post() == 422u) ++answered;
      }
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_EQ(answered, 120);
  const long after = resident_megabytes(server.process().pid());
  EXPECT_LT(after, idle + 16) << "idle " << idle << " MB, after the burst " << after << " MB";
#endif
}

}  // namespace
