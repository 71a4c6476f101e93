// Fuzzes the request headers the static files read: `range`, `if-modified-since` and
// `if-unmodified-since` (http::static_files::parse_range, parse_http_date and serve).
//
// Input: 8 bytes giving a file size for parse_range, one byte choosing a real file (0, 1,
// 100 or 70,000 bytes), then the range, if-modified-since and if-unmodified-since values,
// one per line (an absent line: no such header).
//
// Checked besides crashes and sanitizer reports:
// - parse_range decides as a plain reference does, and a single range lies within the file;
// - a parsed date written back in the preferred form reads as the same instant, and so does
//   any instant from year 0 to 9999;
// - serving the real file: a 206 sends exactly the announced part, within the file, with a
//   matching content-range; a 304 or 412 follows from the dates; a 416 names the file size.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "http/request.hpp"
#include "http/static_files.hpp"
#include "json/writer.hpp"
#include "property.hpp"

namespace {

namespace fs = std::filesystem;
namespace sf = http::static_files;

using fuzz::check;
using fuzz::current_input;
using fuzz::fail;

constexpr std::uint64_t kSizes[] = {0, 1, 100, 70'000};
std::string base;
const sf::Tree tree{"static", "", false};

void build_files() {
  char pattern[] = "/tmp/korvane-fuzz-headers-XXXXXX";
  if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) std::abort();
  base = pattern;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  });
  fs::create_directories("static");
  for (auto size : kSizes) {
    std::string content(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    std::ofstream(fmt::format("static/f{}", size), std::ios::binary) << content;
  }
}

// Digits only; beyond 64 bits the value saturates, which decides every comparison with a
// file size the same way the exact value would.
std::optional<std::uint64_t> digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    v = v > (std::numeric_limits<std::uint64_t>::max() - d) / 10
            ? std::numeric_limits<std::uint64_t>::max()
            : v * 10 + d;
  }
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "bytes=" then items separated by commas, each "first-last", "first-" or "-suffix" with
// blanks around it. Any item that is malformed or cannot be satisfied makes the header
// unsatisfiable; several good items are Several.
sf::RangeResult reference_range(std::string_view header, std::uint64_t size, sf::Range& one) {
  if (!header.starts_with("bytes=")) return sf::RangeResult::Unsatisfiable;
  header.remove_prefix(6);
  std::vector<sf::Range> ranges;
  while (true) {
    const auto comma = header.find(',');
    const auto item = trim(header.substr(0, comma));
    const auto dash = item.find('-');
    if (dash == std::string_view::npos) return sf::RangeResult::Unsatisfiable;
    const auto a = item.substr(0, dash);
    const auto b = item.substr(dash + 1);
    sf::Range r{};
    if (a.empty()) {
      const auto n = digits(b);
      if (!n || *n == 0 || size == 0) return sf::RangeResult::Unsatisfiable;
      r = {*n >= size ? 0 : size - *n, size - 1};
    } else {
      const auto first = digits(a);
      const auto last =
          b.empty() ? std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max())
                    : digits(b);
      if (!first || !last || *last < *first || *first >= size)
        return sf::RangeResult::Unsatisfiable;
      r = {*first, std::min(*last, size - 1)};
    }
    ranges.push_back(r);
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (ranges.size() > 1) return sf::RangeResult::Several;
  one = ranges.front();
  return sf::RangeResult::One;
}

void check_range(std::string_view header, std::uint64_t size) {
  sf::Range got{1, 0};
  sf::Range want{2, 0};
  const auto result = sf::parse_range(header, size, got);
  check(result == reference_range(header, size, want), "range judged unlike the reference");
  if (result != sf::RangeResult::One) return;
  check(got.first <= got.last && got.last < size, "range outside the file");
  check(got.first == want.first && got.last == want.last, "range differs from the reference");
}

void check_date(std::string_view text) {
  const auto t = sf::parse_http_date(text);
  if (!t) return;
  // Outside years 0 to 9999 the preferred form cannot write the instant back.
  if (*t < -62'167'219'200 || *t > 253'402'300'799) return;
  check(sf::parse_http_date(sf::http_date(*t)) == *t, "a parsed date written back differs");
}

void check_instant(std::uint64_t bits) {
  // Any second from 0000-01-01 to 9999-12-31.
  const std::int64_t t = -62'167'219'200 + static_cast<std::int64_t>(bits % 315'537'897'600ULL);
  check(sf::parse_http_date(sf::http_date(t)) == t, "an instant written and read differs");
}

void check_serving(std::uint64_t size, const std::optional<std::string>& range,
                   const std::optional<std::string>& modified,
                   const std::optional<std::string>& unmodified) {
  http::Request request;
  request.method = "GET";
  request.path = fmt::format("/f{}", size);
  request.target = request.path;
  if (range) request.headers.emplace_back("Range", *range);
  if (modified) request.headers.emplace_back("If-Modified-Since", *modified);
  if (unmodified) request.headers.emplace_back("If-Unmodified-Since", *unmodified);

  struct stat st {};
  if (::stat(("static" + request.path).c_str(), &st) != 0) std::abort();
  const std::int64_t mtime = st.st_mtime;
  auto answer = sf::serve(tree, request);
  const auto& r = answer.response;

  const auto since = unmodified ? sf::parse_http_date(*unmodified) : std::nullopt;
  const bool precondition_failed = since && mtime > *since;
  check((r.status == 412) == precondition_failed, "412 does not follow the date");
  if (precondition_failed) return;
  const auto modified_since = modified ? sf::parse_http_date(*modified) : std::nullopt;
  const bool not_modified = modified_since && mtime <= *modified_since;
  check((r.status == 304) == not_modified, "304 does not follow the date");
  if (not_modified) return;

  if (!range) {
    check(r.status == 200 && answer.file && answer.offset == 0 && answer.length == size,
          "whole file not sent");
    return;
  }
  sf::Range one{};
  switch (sf::parse_range(*range, size, one)) {
    case sf::RangeResult::One: {
      check(r.status == 206 && answer.file, "single range not answered 206");
      check(answer.offset == one.first && answer.length == one.last - one.first + 1,
            "206 sends another part");
      check(answer.offset + answer.length <= size, "206 beyond the file");
      check(r.header("content-range") == fmt::format("bytes {}-{}/{}", one.first, one.last, size),
            "content-range differs");
      const auto part = answer.file->read(answer.offset, answer.length);
      check(part.size() == answer.length, "206 part shorter than announced");
      break;
    }
    case sf::RangeResult::Several:
      check(r.status == 416 && r.body == "Cannot serve multipart range requests",
            "several ranges not refused");
      check(r.header("content-range") == fmt::format("bytes */{}", size), "416 without the size");
      break;
    case sf::RangeResult::Unsatisfiable:
      check(r.status == 416 && r.body.empty() && !answer.file, "unsatisfiable not refused");
      check(r.header("content-range") == fmt::format("bytes */{}", size), "416 without the size");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  build_files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  current_input.assign(reinterpret_cast<const char*>(data), size);
  std::uint64_t file_size = 0;
  std::memcpy(&file_size, data, 8);
  const std::uint64_t real_size = kSizes[data[8] % std::size(kSizes)];
  std::string_view rest(current_input);
  rest.remove_prefix(9);

  std::optional<std::string> lines[3];
  for (auto& line : lines) {
    if (rest.empty()) break;
    const auto end = rest.find('\n');
    line = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  if (lines[0]) {
    check_range(*lines[0], file_size);
    check_range(*lines[0], real_size);
  }
  for (int i = 1; i < 3; ++i) {
    if (lines[i]) check_date(*lines[i]);
  }
  check_instant(file_size);
  check_serving(real_size, lines[0], lines[1], lines[2]);
  return 0;
}
