/*
 * Maps a request path onto a file inside one static tree and builds the answer's head, leaving an
 * open File and the byte span to send. The path is stripped of its mount, percent-decoded and
 * walked one component at a time; directories redirect or fall through to their index.html, and
 * only regular files whose resolved location stays under the tree's directory are opened.
 * Conditional headers and a single byte range then pick the status. The range and date parsers and
 * the content-type table are kept apart so they can be used and tested on their own.
 */
#include "http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "text/ascii.hpp"
#include "text/percent.hpp"
#include "text/trim.hpp"

namespace http::static_files {

namespace fs = std::filesystem;

// A negative descriptor holds nothing, so only a real one is closed.
File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// pread may return fewer bytes than asked, so it is repeated from where it stopped, and it retries
// when a signal interrupts it. A zero return is the end of the file, and the string is cut to what
// came: asking for 100 bytes with 40 left gives 40. pread leaves the descriptor's own offset
// alone, so holders of one File read without disturbing each other.
std::string File::read(std::uint64_t offset, std::size_t size) const {
  std::string out(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd_, out.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

namespace {

// Matches only on a component boundary: mount "/css" takes "/css" and "/css/a.css" but not
// "/cssx".
bool under(std::string_view path, std::string_view mount) {
  return path.size() >= mount.size() && path.substr(0, mount.size()) == mount &&
         (path.size() == mount.size() || path[mount.size()] == '/');
}

enum class Open { Ok, Missing, Error };

// Status starts as Missing, so every early return that sets nothing else reads as a missing file.
// After a failed fstat the file stays here, and its descriptor closes when this value is dropped.
struct Opened {
  Open status = Open::Missing;
  std::shared_ptr<File> file;
  struct stat st {};
  std::string error;
};

// ENOENT and access refusals are a missing file for the client; so are the other faults
// that come from the request's own path (a file used as a directory, a name too long,
// a symlink loop) rather than from the disk.
bool missing_errno(int e) {
  return e == ENOENT || e == ENOTDIR || e == EACCES || e == EPERM || e == ENAMETOOLONG ||
         e == ELOOP;
}

// True when `p` (which exists) stays inside `root` once every symlink is resolved.
bool contained(const fs::path& root, const fs::path& p) {
  // Both sides are resolved, and the check compares whole path components, never string prefixes.
  // Any failure to resolve either path counts as outside.
  std::error_code ec;
  auto real_root = fs::canonical(root, ec);
  if (ec) return false;
  auto real = fs::canonical(p, ec);
  if (ec) return false;
  auto r = real_root.begin();
  auto q = real.begin();
  for (; r != real_root.end(); ++r, ++q) {
    if (q == real.end() || *q != *r) return false;
  }
  return true;
}

Opened open_regular(const fs::path& root, const fs::path& p) {
  Opened out;
  // O_NONBLOCK: opening a FIFO must not hang the thread; only regular files are served.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    if (missing_errno(e)) return out;
    out.status = Open::Error;
    out.error = fmt::format("{} (os error {})", std::strerror(e), e);
    return out;
  }
  out.file = std::make_shared<File>(fd);
  // The descriptor is already owned by `out.file`, so returning here still closes it.
  if (::fstat(fd, &out.st) != 0) {
    int e = errno;
    out.status = Open::Error;
    out.error = fmt::format("{} (os error {})", std::strerror(e), e);
    return out;
  }
  // A directory, device or socket reads as missing, and so does a file a symlink leads out of the
  // tree. Resetting the pointer closes the descriptor.
  if (!S_ISREG(out.st.st_mode) || !contained(root, p)) {
    out.file.reset();
    return out;
  }
  out.status = Open::Ok;
  return out;
}

// Decimal digits of any length. A value beyond 64 bits saturates: compared with a file size
// it decides as the exact value would (a start past the end, an end or suffix covering all).
bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying that v * 10 + digit cannot pass kMax, and stays at kMax once
    // reached: "99999999999999999999" yields kMax.
    v = v > (kMax - digit) / 10 ? kMax : v * 10 + digit;
  }
  out = v;
  return true;
}

}  // namespace

// Worked for a 1000-byte file: "bytes=-200" gives 800-999, "bytes=500-" gives 500-999, and
// "bytes=900-5000" is cut to 900-999. "bytes=1000-" and "bytes=5-2" are unsatisfiable. One bad
// item, an empty one from a stray comma included, makes the whole header unsatisfiable, and
// "Several" is only returned once every item has parsed. The prefix match is case-sensitive.
RangeResult parse_range(std::string_view header, std::uint64_t size, Range& one) {
  constexpr std::string_view prefix = "bytes=";
  if (header.substr(0, prefix.size()) != prefix) return RangeResult::Unsatisfiable;
  header.remove_prefix(prefix.size());
  std::vector<Range> ranges;
  while (true) {
    auto comma = header.find(',');
    auto item = text::trim(header.substr(0, comma), text::kSpaceTab);
    auto dash = item.find('-');
    if (dash == std::string_view::npos) return RangeResult::Unsatisfiable;
    auto a = item.substr(0, dash);
    auto b = item.substr(dash + 1);
    std::uint64_t first = 0, last = 0;
    if (a.empty()) {
      std::uint64_t n;
      // A zero-length suffix, or any suffix on an empty file, names no byte.
      if (!parse_u64(b, n) || n == 0 || size == 0) return RangeResult::Unsatisfiable;
      first = n >= size ? 0 : size - n;
      last = size - 1;
    } else {
      if (!parse_u64(a, first)) return RangeResult::Unsatisfiable;
      if (b.empty()) {
        last = size == 0 ? 0 : size - 1;
      } else if (!parse_u64(b, last) || last < first) {
        return RangeResult::Unsatisfiable;
      }
      // Any start on an empty file fails here, so the size - 1 below never wraps.
      if (first >= size) return RangeResult::Unsatisfiable;
      last = std::min(last, size - 1);
    }
    ranges.push_back({first, last});
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (ranges.size() > 1) return RangeResult::Several;
  one = ranges.front();
  return RangeResult::One;
}

namespace {

// A tree with index_as_not_found answers with its index.html body and status 404. If that index
// cannot be opened, or the tree has no such flag, the answer is a bare 404.
Answer missing(const Tree& tree) {
  Answer a;
  if (tree.index_as_not_found) {
    auto index = tree.dir / "index.html";
    auto opened = open_regular(tree.dir, index);
    if (opened.status == Open::Ok) {
      a.response.status = 404;
      a.response.headers.emplace_back("content-type", "text/html");
      a.response.headers.emplace_back("accept-ranges", "bytes");
      a.response.headers.emplace_back("last-modified", http_date(opened.st.st_mtime));
      a.file = std::move(opened.file);
      a.length = static_cast<std::uint64_t>(opened.st.st_size);
      return a;
    }
  }
  a.response = Response::empty(404);
  return a;
}

// The OS error goes only to the log; the client gets a bare 500.
Answer read_failure(const std::string& error) {
  KV_ERROR(kTarget, "Failed to read file", {{"error", error}});
  Answer a;
  a.response = Response::empty(500);
  return a;
}

}  // namespace

// Tested on the raw path, before decoding; anything not under the two mounts goes to the fallback
// tree.
const Tree& pick(std::string_view path, const Tree& css, const Tree& js, const Tree& html) {
  if (under(path, css.mount)) return css;
  if (under(path, js.mount)) return js;
  return html;
}

std::optional<std::string> percent_decode_utf8(std::string_view text) {
  return text::percent_decode_utf8(text);
}

// Uses the extension after its dot, lowercased, so "App.JS" gives text/javascript. No extension,
// or a name ending in a lone dot, gives application/octet-stream.
std::string content_type_for(const fs::path& file) {
  static const std::array<std::pair<std::string_view, std::string_view>, 34> types{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"xml", "text/xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"eot", "application/vnd.ms-fontobject"},
      {"pdf", "application/pdf"},
      {"wasm", "application/wasm"},
      {"zip", "application/zip"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"md", "text/markdown"},
  }};
  auto ext = file.extension().string();
  if (ext.size() > 1) {
    const std::string lower = text::to_lower(std::string_view(ext).substr(1));
    for (const auto& [e, t] : types) {
      if (e == lower) return std::string(t);
    }
  }
  return "application/octet-stream";
}

// The day and month names are fixed rather than taken from the locale, and the time is broken down
// in UTC: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string http_date(std::int64_t unix_seconds) {
  static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  ::gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", days[tm.tm_wday], tm.tm_mday,
                     months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  std::string s(text::trim(text, text::kSpaceTab));
  // The preferred form, then the two obsolete ones that HTTP/1.1 still asks servers to read.
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    struct tm tm {};
    const char* end = ::strptime(s.c_str(), format, &tm);
    // A format only counts when it uses up the whole trimmed text, so trailing junk rejects it;
    // timegm reads the fields as UTC.
    if (end != nullptr && *end == '\0') return static_cast<std::int64_t>(::timegm(&tm));
  }
  return std::nullopt;
}

Answer serve(const Tree& tree, const Request& request) {
  if (request.method != "GET" && request.method != "HEAD") {
    Answer a;
    a.response = Response::empty(405);
    a.response.headers.emplace_back("allow", "GET,HEAD");
    return a;
  }

  // The trailing slash is noted before the leading slashes go: with mount "/css", "/css/a/" leaves
  // "a/" with trailing_slash set.
  std::string_view rel = request.path;
  rel.remove_prefix(std::min(rel.size(), tree.mount.size()));
  bool trailing_slash = !rel.empty() && rel.back() == '/';
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);

  auto decoded = percent_decode_utf8(rel);
  // An encoded leading slash is a root component; a NUL cannot name any file.
  if (!decoded || (!decoded->empty() && decoded->front() == '/') ||
      decoded->find('\0') != std::string::npos) {
    return missing(tree);
  }
  fs::path target = tree.dir;
  std::string_view rest = *decoded;
  // Any ".." component answers as missing, while empty and "." components are skipped: "a//./b"
  // becomes dir/a/b.
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    if (part == "..") return missing(tree);
    if (!part.empty() && part != ".") target /= std::string(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  struct stat st {};
  // A directory without a trailing slash is redirected with its query kept, so "/docs?x=1" goes to
  // "/docs/?x=1" and its relative links resolve inside it. With the slash, the directory's
  // index.html is opened instead.
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!contained(tree.dir, target)) return missing(tree);
    if (!trailing_slash) {
      Answer a;
      a.response = Response::empty(307);
      std::string location = request.path + "/";
      // "//name/" would read as a host, and browsers take '\' for '/': "/." before such a
      // start names the same path and cannot.
      auto slash = [](char c) { return c == '/' || c == '\\'; };
      if (location.size() > 1 && slash(location[0]) && slash(location[1])) {
        location.insert(0, "/.");
      }
      if (!request.query.empty()) location += "?" + request.query;
      a.response.headers.emplace_back("location", std::move(location));
      return a;
    }
    target /= "index.html";
  }

  auto opened = open_regular(tree.dir, target);
  if (opened.status == Open::Missing) return missing(tree);
  if (opened.status == Open::Error) return read_failure(opened.error);

  const auto size = static_cast<std::uint64_t>(opened.st.st_size);
  const std::int64_t mtime = opened.st.st_mtime;
  Answer a;
  a.response.headers.emplace_back("content-type", content_type_for(target));
  a.response.headers.emplace_back("accept-ranges", "bytes");
  a.response.headers.emplace_back("last-modified", http_date(mtime));

  // Checked before if-modified-since. A file changed after the given date gets 412 with no headers
  // at all.
  if (auto h = request.header("if-unmodified-since")) {
    if (auto since = parse_http_date(*h); since && mtime > *since) {
      a.response.status = 412;
      a.response.headers.clear();
      return a;
    }
  }
  if (auto h = request.header("if-modified-since")) {
    if (auto since = parse_http_date(*h); since && mtime <= *since) {
      a.response.status = 304;
      // Drops content-type and accept-ranges and keeps last-modified, which depends on the order
      // the headers were added above.
      a.response.headers.erase(a.response.headers.begin(), a.response.headers.begin() + 2);
      return a;
    }
  }
  // Only a single range is served, as a 206 for that span of the open file. Several ranges, or an
  // unusable header, get 416 with the file's size and no file attached.
  if (auto h = request.header("range")) {
    Range r{};
    switch (parse_range(*h, size, r)) {
      case RangeResult::One:
        a.response.status = 206;
        a.response.headers.emplace_back("content-range",
                                        fmt::format("bytes {}-{}/{}", r.first, r.last, size));
        a.file = std::move(opened.file);
        a.offset = r.first;
        a.length = r.last - r.first + 1;
        return a;
      case RangeResult::Several:
        a.response.status = 416;
        a.response.headers.emplace_back("content-range", fmt::format("bytes */{}", size));
        a.response.body = "Cannot serve multipart range requests";
        return a;
      case RangeResult::Unsatisfiable:
        a.response.status = 416;
        a.response.headers.emplace_back("content-range", fmt::format("bytes */{}", size));
        return a;
    }
  }
  // No condition or range applied, so the whole file follows a 200.
  a.response.status = 200;
  a.file = std::move(opened.file);
  a.length = size;
  return a;
}

}  // namespace http::static_files
