// The handler frame over the real server, through POST /api/logs (the payload route): the
// refusal table, the 2 MiB limit, and an accepted entry reaching the console, the day's log
// file and table `logs`.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/bounded_io.hpp"
#include "support/http_client.hpp"
#include "support/korvane_server.hpp"
#include "support/process.hpp"
#include "support/server_logs.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using test_support::HttpResponse;

// Exactly 2 MiB (2 × 1024 × 1024), the largest body the server is expected to read; one byte more
// must be refused with 413.
constexpr std::size_t kLimite = 2'097'152;
// Default headers for post(); each refusal case that tests the content type overrides them.
const test_support::Headers kJson = {{"Content-Type", "application/json"}};

// POST of a body the server may refuse before reading it all: the body is written while the
// answer is read (the write may fail once the server has answered and closed), one wait bounding
// both. Returns the status line and the body.
std::pair<std::string, std::string> post_trop_long(std::uint16_t port, const std::string& corps) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::address_v4::loopback(), port});
  const std::string tete =
      "POST /api/logs HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(corps.size()) + "\r\n\r\n";
  // Head and body go out as one gathered write. Its handler ignores the error, because the server
  // may answer and close before the whole body is taken.
  const std::array<asio::const_buffer, 2> envoi{asio::buffer(tete), asio::buffer(corps)};
  asio::async_write(s, envoi, [](boost::system::error_code, std::size_t) {});
  // Whole once its head and the body its content-length announces came.
  std::string recu;
  // A reply counts as whole once its head has ended and the body it announces has arrived. For
  // example, with the head ending at offset 100 and "content-length: 57", 161 bytes are needed.
  // Only the lowercase header name is matched, 16 characters long. Without it, the reply never
  // counts as whole and reading goes on until an error or end of stream.
  const auto entiere = [&] {
    const auto fin_tete = recu.find("\r\n\r\n");
    if (fin_tete == std::string::npos) return false;
    const auto cl = recu.find("content-length: ");
    return cl != std::string::npos && cl < fin_tete &&
           recu.size() >= fin_tete + 4 + std::stoul(recu.substr(cl + 16));
  };
  boost::system::error_code ec;
  test_support::run_bounded(
      io, s,
      [&](auto handler) {
        asio::async_read(
            s, asio::dynamic_buffer(recu),
            [&](boost::system::error_code e, std::size_t) -> std::size_t {
              // Returning 0 ends the read, on an error or a whole reply; otherwise up to 4096 more
              // bytes are asked for.
              return e || entiere() ? 0 : 4096;
            },
            std::move(handler));
      },
      "the answer to a POST of " + std::to_string(corps.size()) + " bytes",
      [&] { return test_support::shown(recu); }, ec);
  // Ends the write, if it still waits, and lets its handler run.
  s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  // Closing cancels the write if it is still pending. io must be restarted because run_bounded
  // left it stopped, and running it lets the write's handler finish before the buffers it points
  // at go out of scope.
  s.close(ec);
  io.restart();
  io.run();
  const auto fin_tete = recu.find("\r\n\r\n");
  // With no complete head, everything received is returned as the status and the body is empty.
  if (fin_tete == std::string::npos) return {recu, ""};
  // The status line is taken up to the first CRLF, and the body is whatever follows the blank
  // line.
  return {recu.substr(0, recu.find("\r\n")), recu.substr(fin_tete + 4)};
}

// One server serves every test of the suite, so the tests share its console, its log file and
// table logs. The index page is written before the server starts.
class FrameLogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir();
    test_support::write_file(*dir_ / "static/html/index.html", "<h1>Korvane</h1>");
    server_ = new test_support::KorvaneServer(dir_->path());
    ASSERT_TRUE(server_->process().running()) << server_->process().err();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  // Posts to the payload route with the JSON content type unless other headers are given; an empty
  // Headers sends no content type at all.
  static HttpResponse post(std::string_view body, const test_support::Headers& h = kJson) {
    return test_support::http_request(server_->port(), "POST", "/api/logs", h, body);
  }
  static test_support::TempDir* dir_;
  static test_support::KorvaneServer* server_;
};

test_support::TempDir* FrameLogs::dir_ = nullptr;
test_support::KorvaneServer* FrameLogs::server_ = nullptr;

TEST_F(FrameLogs, PayloadRefusals) {
  const std::string valide = R"({"level":"warn","module":"ui","message":"x"})";
  struct Case {
    const char* nom;
    std::string body;
    test_support::Headers headers;
    unsigned status;
    std::string texte;
  };
  // The "message blank" case also carries an invalid level, yet it expects the message error, so
  // the message check must come before the level check. The "array form" and "level" cases expect
  // the level to be matched without regard to case ("Error" is accepted, "INFO" is not) and the
  // fields to be accepted in sequence form.
  const Case cases[] = {
      {"no content type",
       valide,
       {},
       415,
       "Expected request with `Content-Type: application/json`"},
      {"form content type",
       valide,
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       415,
       "Expected request with `Content-Type: application/json`"},
      {"not json", "level=warn", kJson, 400,
       "Failed to parse the request body as JSON: expected value at line 1 column 1"},
      {"empty body", "", kJson, 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {"missing field", R"({"level":"warn","module":"ui"})", kJson, 422,
       "Failed to deserialize the JSON body into the target type: missing field `message` at line "
       "1 "
       "column 30"},
      {"duplicated field", R"({"level":"warn","level":"error","module":"ui","message":"x"})", kJson,
       422,
       "Failed to deserialize the JSON body into the target type: duplicate field `level` at line "
       "1 "
       "column 23"},
      {"wrong type", R"({"level":1,"module":"ui","message":"x"})", kJson, 422,
       "Failed to deserialize the JSON body into the target type: level: invalid type: integer "
       "`1`, "
       "expected a string at line 1 column 10"},
      {"module blank", R"({"level":"warn","module":"  ","message":"x"})", kJson, 400,
       R"({"error":"BadRequest","message":"Requête invalide : Le champ 'module' est obligatoire"})"},
      {"message blank", R"({"level":"nope","module":"ui","message":"\n"})", kJson, 400,
       R"({"error":"BadRequest","message":"Requête invalide : Le champ 'message' est obligatoire"})"},
      {"level", R"({"level":"INFO","module":"ui","message":"x"})", kJson, 400,
       R"({"error":"BadRequest","message":"Requête invalide : Le champ 'level' doit être 'WARN' ou 'ERROR'"})"},
      {"array form", R"(["Error","ui","tableau"])", kJson, 204, ""},
      {"charset parameter", valide, {{"Content-Type", "application/json; charset=utf-8"}}, 204, ""},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, since every case shares one loop.
    SCOPED_TRACE(c.nom);
    auto r = post(c.body, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.texte);
  }
}

TEST_F(FrameLogs, BodyOfExactlyTwoMebibytesIsReadAndOneByteMoreIsRefused) {
  std::string corps = R"({"level":"warn","module":"taille","message":"limite"})";
  // The body is padded with trailing spaces, which are still valid JSON, up to exactly kLimite
  // bytes.
  corps.resize(kLimite, ' ');
  EXPECT_EQ(post(corps).status, 204u);
  // At kLimite + 1 bytes the server may answer before reading the body, so the plain client, which
  // writes the whole body first, is replaced by post_trop_long.
  corps.push_back(' ');
  auto [statut, texte] = post_trop_long(server_->port(), corps);
  EXPECT_EQ(statut, "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(texte, "Failed to buffer the request body: length limit exceeded");
}

TEST_F(FrameLogs, AcceptedEntryReachesConsoleFileAndDatabase) {
  // The spaces around level, module and message are expected to be trimmed, the lowercase level to
  // be stored as WARN, and the message to be prefixed with "[frontend]" and the bracketed module.
  auto r =
      post(R"({"level":" warn ","module":" carte ","message":" Le score n'a pas été envoyé "})");
  ASSERT_EQ(r.status, 204u);
  EXPECT_EQ(r.body, "");
  const std::string attendu = "korvane::api::logs: [frontend] [carte] Le score n'a pas été envoyé";

  const auto console = server_->lines_with(attendu);
  ASSERT_FALSE(console.empty()) << server_->console();
  for (const auto& l : console) EXPECT_NE(l.find(" WARN "), std::string::npos) << l;

  // The log file and the table are polled until the entry shows up, rather than read once right
  // after the 204.
  EXPECT_TRUE(test_support::wait_until([&] {
    return test_support::read_log_files(dir_->path()).find(attendu) != std::string::npos;
  })) << test_support::read_log_files(dir_->path());

  const auto stockee = [](const test_support::LogRow& l) {
    return l.message == "[frontend] [carte] Le score n'a pas été envoyé";
  };
  const auto lignes = test_support::wait_for_log_rows(
      *dir_ / "data/tournoi.db",
      [&](const auto& lues) { return std::any_of(lues.begin(), lues.end(), stockee); });
  ASSERT_TRUE(std::any_of(lignes.begin(), lignes.end(), stockee));
  for (const auto& l : lignes) {
    if (stockee(l)) {
      EXPECT_EQ(l.level, "WARN");
      // The module column holds the server's logger path, not the module the client sent; that one
      // appears only inside the message.
      EXPECT_EQ(l.module, "korvane::api::logs");
    }
  }
}

}  // namespace
