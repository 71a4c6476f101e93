/*
 * Exercises static file serving over a temporary tree holding html, css and js folders, a file
 * outside them and three symlinks. The fixture maps the prefixes "/css" and "/js" and the empty
 * prefix to three Trees. For each request it builds an http::Request, lets sf::pick choose a tree
 * by path, and hands both to sf::serve. Answers carry either a response body or an open file with
 * an offset and length, which body() reads back. Table-driven cases cover lookup, traversal,
 * redirects, methods, conditional headers, byte ranges and chunked reads, followed by direct
 * checks of the decoding, date and content-type helpers.
 */
#include "http/static_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/korvane_server.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
namespace sf = http::static_files;
using test_support::write_file;

class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "static/html/index.html", "<h1>index</h1>");
    write_file(dir_ / "static/html/page.html", "<p>page</p>");
    write_file(dir_ / "static/html/sub/index.html", "<p>sub</p>");
    write_file(dir_ / "static/html/été.txt", "accent");
    write_file(dir_ / "static/html/a b.txt", "space");
    write_file(dir_ / "static/css/app.css", "body{}");
    write_file(dir_ / "static/js/app.js", "let x = 1;");
    write_file(dir_ / "static/js/data.bin", "0123456789");
    write_file(dir_ / "secret.txt", "secret");
    // leak.txt points outside the served root and up points at the whole temporary directory,
    // while inside.html stays within it; the table expects the first two to be refused and the
    // third served.
    fs::create_symlink(dir_ / "secret.txt", dir_ / "static/html/leak.txt");
    fs::create_symlink(dir_.path(), dir_ / "static/html/up");
    fs::create_symlink(dir_ / "static/html/page.html", dir_ / "static/html/inside.html");
    // html_ is the only tree with an empty prefix and the third field set. The table shows its
    // misses answer 404 with index.html's body, while misses under css_ and js_ get an empty 404.
    css_ = {dir_ / "static/css", "/css", false};
    js_ = {dir_ / "static/js", "/js", false};
    html_ = {dir_ / "static/html", "", true};
  }

  // The target is kept whole, the path is everything before the first '?', and the query is what
  // follows it. For example, "/page.html?v=2" gives path "/page.html" and query "v=2". Without a
  // '?', substr(0, npos) takes the whole target and query is left untouched.
  sf::Answer get(std::string target, std::string method = "GET",
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request req;
    req.method = std::move(method);
    req.target = target;
    auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    req.headers = std::move(headers);
    return sf::serve(sf::pick(req.path, css_, js_, html_), req);
  }

  // An Answer with a file has no body text of its own, so the bytes are read from the file at
  // offset for length.
  static std::string body(const sf::Answer& a) {
    if (!a.file) return a.response.body;
    return a.file->read(a.offset, static_cast<std::size_t>(a.length));
  }

  test_support::TempDir dir_;
  sf::Tree css_, js_, html_;
};

TEST_F(StaticFiles, AnswersTable) {
  struct Case {
    const char* target;
    unsigned status;
    const char* body;
    const char* content_type;  // nullptr: none
  };
  // Encoded dots, encoded slashes, NUL and bytes that are not UTF-8 are all refused, and so are
  // symlinks leading out of the root. Under /css these give an empty 404, at the root the index
  // fallback. "/cssx/app.css" shows a prefix only matches a whole path segment, and "/page.html/x"
  // shows a file cannot be used as a folder.
  const std::vector<Case> cases = {
      {"/", 200, "<h1>index</h1>", "text/html"},
      {"/page.html", 200, "<p>page</p>", "text/html"},
      {"/sub/", 200, "<p>sub</p>", "text/html"},
      {"/tableau", 404, "<h1>index</h1>", "text/html"},
      {"/api/inconnu", 404, "<h1>index</h1>", "text/html"},
      {"/css/app.css", 200, "body{}", "text/css"},
      {"/js/app.js", 200, "let x = 1;", "text/javascript"},
      {"/js/data.bin", 200, "0123456789", "application/octet-stream"},
      {"/css/missing.css", 404, "", nullptr},
      {"/css/../html/page.html", 404, "", nullptr},
      {"/css/%2e%2e/html/page.html", 404, "", nullptr},
      {"/../secret.txt", 404, "<h1>index</h1>", "text/html"},
      {"/%2e%2e/secret.txt", 404, "<h1>index</h1>", "text/html"},
      {"/%2Fetc/passwd", 404, "<h1>index</h1>", "text/html"},
      {"/sub/%00x", 404, "<h1>index</h1>", "text/html"},
      {"/%ff", 404, "<h1>index</h1>", "text/html"},
      {"/leak.txt", 404, "<h1>index</h1>", "text/html"},
      {"/up/secret.txt", 404, "<h1>index</h1>", "text/html"},
      {"/inside.html", 200, "<p>page</p>", "text/html"},
      {"/%C3%A9t%C3%A9.txt", 200, "accent", "text/plain"},
      {"/a%20b.txt", 200, "space", "text/plain"},
      {"/./page.html", 200, "<p>page</p>", "text/html"},
      {"//page.html", 200, "<p>page</p>", "text/html"},
      {"/page.html?v=2", 200, "<p>page</p>", "text/html"},
      {"/cssx/app.css", 404, "<h1>index</h1>", "text/html"},
      {"/page.html/x", 404, "<h1>index</h1>", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto a = get(c.target);
    EXPECT_EQ(a.response.status, c.status);
    EXPECT_EQ(body(a), c.body);
    auto ct = a.response.header("content-type");
    // A nullptr in the table means the header must be absent, not merely empty.
    if (c.content_type == nullptr) {
      EXPECT_FALSE(ct.has_value());
    } else {
      EXPECT_EQ(ct.value_or(""), c.content_type);
    }
  }
}

// A folder named without its trailing slash answers 307, with a Location that adds the slash
// before any query string and an empty body.
TEST_F(StaticFiles, DirectoriesWithoutSlashRedirect) {
  struct Case {
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"/sub", "/sub/"},
      {"/sub?x=1&y", "/sub/?x=1&y"},
      {"/css", "/css/"},
      {"/js", "/js/"},
      // Never "//sub/", which a browser reads as the host "sub": the same path, dot-led.
      {"//sub", "/.//sub/"},
      {"///sub?q", "/.///sub/?q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto a = get(c.target);
    EXPECT_EQ(a.response.status, 307u);
    EXPECT_EQ(a.response.header("location").value_or(""), c.location);
    EXPECT_EQ(body(a), "");
  }
  // The css tree has no index.html: its top directory with a slash is a missing file.
  EXPECT_EQ(get("/css/").response.status, 404u);
}

// 405 with Allow comes even for "/nothing", so the method is checked before any lookup.
TEST_F(StaticFiles, OnlyGetAndHead) {
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    for (const char* target : {"/page.html", "/nothing", "/css/app.css"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      auto a = get(target, method);
      EXPECT_EQ(a.response.status, 405u);
      EXPECT_EQ(a.response.header("allow").value_or(""), "GET,HEAD");
      EXPECT_EQ(body(a), "");
    }
  }
  auto head = get("/page.html", "HEAD");
  EXPECT_EQ(head.response.status, 200u);
  // 11 is the byte length of "<p>page</p>"; HEAD still reports the file's length.
  EXPECT_EQ(head.length, 11u);
}

// With no index.html to fall back on, a miss in the html tree answers a bare 404 without
// content-type.
TEST_F(StaticFiles, MissingFallbackIndexGivesEmpty404) {
  fs::remove(dir_ / "static/html/index.html");
  auto a = get("/nothing");
  EXPECT_EQ(a.response.status, 404u);
  EXPECT_EQ(body(a), "");
  EXPECT_FALSE(a.response.header("content-type"));
}

// run_with_unreadable returns a reason when it cannot make the file unreadable, and the test then
// skips. The beside request shows the 404 comes from that one file, not from the folder.
TEST_F(StaticFiles, UnreadableFileIsMissing) {
  unsigned status = 0;
  unsigned beside = 0;  // a readable file of the same folder, read the same way
  const auto untried =
      test_support::run_with_unreadable(dir_.path(), dir_ / "static/css/app.css", [&] {
        status = get("/css/app.css").response.status;
        beside = get("/js/app.js").response.status;
      });
  if (untried) GTEST_SKIP() << *untried;
  EXPECT_EQ(status, 404u);
  EXPECT_EQ(beside, 200u);
}

TEST_F(StaticFiles, ConditionalRequests) {
  // The file dated Sunday 1 March 2026, 12:34:56 UTC; the dates below are written out by hand.
  const timespec when{1772368496, 0};
  const timespec times[2] = {when, when};
  // Sets both access and modification time of app.css; Last-Modified is then checked against the
  // hand-written date.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "static/css/app.css").c_str(), times, 0), 0);
  EXPECT_EQ(get("/css/app.css").response.header("last-modified").value_or(""),
            "Sun, 01 Mar 2026 12:34:56 GMT");

  struct Case {
    const char* header;
    const char* date;
    unsigned status;
  };
  // If-Modified-Since at or after the file's time gives 304, earlier gives 200.
  // If-Unmodified-Since at or after gives 200, earlier gives 412.
  const Case cases[] = {
      {"if-modified-since", "Sun, 01 Mar 2026 12:34:56 GMT", 304},
      {"if-modified-since", "Sun, 01 Mar 2026 12:35:56 GMT", 304},
      {"if-modified-since", "Sun, 01 Mar 2026 12:34:55 GMT", 200},
      {"if-unmodified-since", "Sun, 01 Mar 2026 12:34:56 GMT", 200},
      {"if-unmodified-since", "Sun, 01 Mar 2026 12:35:01 GMT", 200},
      {"if-unmodified-since", "Sun, 01 Mar 2026 12:34:55 GMT", 412},
      // A date that does not parse is ignored.
      {"if-modified-since", "yesterday", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + ": " + c.date);
    auto a = get("/css/app.css", "GET", {{c.header, c.date}});
    EXPECT_EQ(a.response.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(body(a), "");
    }
  }
}

TEST_F(StaticFiles, Ranges) {
  struct Case {
    const char* range;
    unsigned status;
    const char* content_range;
    const char* body;
  };
  const Case cases[] = {
      {"bytes=0-3", 206, "bytes 0-3/10", "0123"},
      {"bytes=2-", 206, "bytes 2-9/10", "23456789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=5-100", 206, "bytes 5-9/10", "56789"},
      {"bytes=9-9", 206, "bytes 9-9/10", "9"},
      {"bytes=-20", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=5-2", 416, "bytes */10", ""},
      {"bytes=-0", 416, "bytes */10", ""},
      {"items=0-1", 416, "bytes */10", ""},
      {"bytes=x-1", 416, "bytes */10", ""},
      // Numbers of any length: leading zeros, or beyond 64 bits (the end or suffix then
      // covers the file, a start lies past it).
      {"bytes=-000000000000000000003", 206, "bytes 7-9/10", "789"},
      {"bytes=00000000000000000000002-3", 206, "bytes 2-3/10", "23"},
      {"bytes=8-99999999999999999999999", 206, "bytes 8-9/10", "89"},
      {"bytes=-99999999999999999999999", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=99999999999999999999999-", 416, "bytes */10", ""},
      {"bytes=0-1,4-5", 416, "bytes */10", "Cannot serve multipart range requests"},
      {"bytes=0-1, 4-", 416, "bytes */10", "Cannot serve multipart range requests"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto a = get("/js/data.bin", "GET", {{"Range", c.range}});
    EXPECT_EQ(a.response.status, c.status);
    EXPECT_EQ(a.response.header("content-range").value_or(""), c.content_range);
    EXPECT_EQ(body(a), c.body);
  }
}

TEST_F(StaticFiles, LargeFileIsReadInPieces) {
  std::string big(3 * sf::kChunkSize + 17, 'x');
  // A repeating a-z pattern makes a chunk read at the wrong offset show up as a mismatch.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  write_file(dir_ / "static/js/big.js", big);
  auto a = get("/js/big.js");
  ASSERT_EQ(a.response.status, 200u);
  ASSERT_EQ(a.length, big.size());
  std::string got;
  // Reads whole chunks and then a last piece of 17 bytes, as a caller streaming the file would.
  for (std::uint64_t off = 0; off < a.length; off += sf::kChunkSize) {
    got += a.file->read(
        off, static_cast<std::size_t>(std::min<std::uint64_t>(sf::kChunkSize, a.length - off)));
  }
  EXPECT_EQ(got, big);
}

// Bad or truncated escapes stay literal and '+' is not a space. The result is empty only when the
// decoded bytes are not well-formed UTF-8: a cut sequence, a surrogate or an overlong form.
TEST(StaticHelpers, PercentDecoding) {
  EXPECT_EQ(sf::percent_decode_utf8("a%20b"), "a b");
  EXPECT_EQ(sf::percent_decode_utf8("%41%6a"), "Aj");
  EXPECT_EQ(sf::percent_decode_utf8("100%"), "100%");
  EXPECT_EQ(sf::percent_decode_utf8("%zz"), "%zz");
  EXPECT_EQ(sf::percent_decode_utf8("a+b"), "a+b");
  EXPECT_EQ(sf::percent_decode_utf8("%C3%A9"), "é");
  EXPECT_FALSE(sf::percent_decode_utf8("%C3"));
  EXPECT_FALSE(sf::percent_decode_utf8("%ED%A0%80"));  // a surrogate
  EXPECT_FALSE(sf::percent_decode_utf8("%C0%AF"));     // overlong '/'
}

// All three accepted date layouts parse to the same second, and formatting always writes the first
// layout.
TEST(StaticHelpers, HttpDates) {
  EXPECT_EQ(sf::http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(sf::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(sf::parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(sf::parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_FALSE(sf::parse_http_date("06/11/1994"));
}

// Extensions match regardless of case. A name with no extension, or only a leading dot, falls back
// to application/octet-stream.
TEST(StaticHelpers, ContentTypes) {
  EXPECT_EQ(sf::content_type_for("a.HTML"), "text/html");
  EXPECT_EQ(sf::content_type_for("a.svg"), "image/svg+xml");
  EXPECT_EQ(sf::content_type_for("a.woff2"), "font/woff2");
  EXPECT_EQ(sf::content_type_for("a.unknownext"), "application/octet-stream");
  EXPECT_EQ(sf::content_type_for("Makefile"), "application/octet-stream");
  EXPECT_EQ(sf::content_type_for(".bashrc"), "application/octet-stream");
}

}  // namespace
