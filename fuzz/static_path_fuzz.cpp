// Fuzzes the request path of the static files: percent-decoding and the resolution of the
// path in the three trees (http::static_files::pick and serve), on a tree built once in a
// temporary directory with files beside `static/` and symbolic links that lead out of it.
//
// Input: the request target (path, then '?' and the query).
//
// Checked besides crashes and sanitizer reports:
// - percent-decoding agrees with a plain reference; what it gives is UTF-8; encoding the
//   decoded bytes again and decoding that gives the same bytes, and the encoded form is a
//   fixed point;
// - a served file (200, or the tree's index.html with 404) lies inside the tree that `pick`
//   chose, never outside `static/` and never in another tree: every file under `static/`
//   holds "INSIDE <its path>", every other one "SECRET";
// - a redirection points at the request path with "/" appended and the query kept, led by
//   "/." when it would start with two slashes;
// - no answer is a 500: nothing in a request path may look like a disk failure.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/static_files.hpp"
#include "json/writer.hpp"
#include "property.hpp"
#include "text/percent.hpp"
#include "text/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using http::static_files::Tree;

using fuzz::check;
using fuzz::current_input;
using fuzz::fail;

void put(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string base;

// Every file under static/ holds "INSIDE " and its path; every other one "SECRET". The tree
// is the working directory, as for the server.
void build_tree() {
  char pattern[] = "/tmp/korvane-fuzz-static-XXXXXX";
  if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) std::abort();
  base = pattern;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  });
  for (const char* inside :
       {"static/html/index.html", "static/html/a.txt", "static/html/dir/index.html",
        "static/html/dir/b.txt", "static/html/%41.txt", "static/html/é.txt",
        "static/html/x y+z.txt", "static/html/css/app.css", "static/css/app.css",
        "static/css/index.html", "static/css/sub/s.css", "static/js/app.js",
        "static/js/index.html"}) {
    put(inside, std::string("INSIDE ") + inside);
  }
  put("outside.txt", "SECRET outside");
  put("static/secret.txt", "SECRET between the trees");
  put("static/htmlx/index.html", "SECRET in a sibling named like a tree");
  fs::create_symlink("../../outside.txt", "static/html/link_out");
  fs::create_symlink("../..", "static/html/dir_out");
  fs::create_symlink("../secret.txt", "static/css/link_up");
  fs::create_symlink("../htmlx", "static/html/sibling");
  fs::create_symlink("a.txt", "static/html/link_in");
  fs::create_symlink("/tmp", "static/js/tmp");
  ::mkfifo("static/html/fifo", 0600);
}

const Tree css{"static/css", "/css", false};
const Tree js{"static/js", "/js", false};
const Tree html{"static/html", "", true};

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

std::string encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (unreserved(u)) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hexadecimal digits is one byte; anything else is itself.
std::string reference_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && s.size() - i >= 3 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void check_decoding(std::string_view path) {
  const std::string plain = reference_decode(path);
  check(text::percent_decode(path) == plain, "decoding differs from the reference");
  const auto decoded = http::static_files::percent_decode_utf8(path);
  check(decoded.has_value() == text::is_utf8(plain), "UTF-8 decoding refuses the wrong texts");
  if (decoded) check(*decoded == plain, "UTF-8 decoding differs");
  const std::string encoded = encode(plain);
  check(text::percent_decode(encoded) == plain, "decoding the encoded bytes differs");
  check(encode(text::percent_decode(encoded)) == encoded, "encoded form is not stable");
}

std::string tree_prefix(const Tree& tree) {
  return "INSIDE " + tree.dir.string() + "/";
}

void check_serving(std::string_view target) {
  http::Request request;
  request.method = "GET";
  request.target = std::string(target);
  const auto q = target.find('?');
  request.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));

  const Tree& tree = http::static_files::pick(request.path, css, js, html);
  auto answer = http::static_files::serve(tree, request);
  const unsigned status = answer.response.status;
  check(status == 200 || status == 307 || status == 404, "unexpected status");
  if (status == 307) {
    std::string location = request.path + "/";
    // Led by "/." when it would start with two slashes (a backslash counts as one), which a
    // browser reads as a host.
    auto slash = [](char c) { return c == '/' || c == '\\'; };
    if (location.size() > 1 && slash(location[0]) && slash(location[1])) location.insert(0, "/.");
    if (!request.query.empty()) location += "?" + request.query;
    const auto sent = answer.response.header("location").value_or("");
    check(sent == location, "redirection elsewhere");
    check(!(sent.size() > 1 && slash(sent[0]) && slash(sent[1])), "redirection to another host");
    check(!answer.file, "redirection with a file");
  }
  if (!answer.file) {
    check(status != 200, "200 without a file");
    return;
  }
  const std::string content = answer.file->read(answer.offset, answer.length);
  check(content.size() == answer.length, "file shorter than announced");
  check(content.rfind("SECRET", 0) == std::string::npos, "served a file outside its tree");
  check(content.rfind(tree_prefix(tree), 0) == 0, "served a file of another tree");
  if (status == 404) check(content == tree_prefix(tree) + "index.html", "404 with another file");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  build_tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  current_input.assign(reinterpret_cast<const char*>(data), size);
  const std::string_view target = current_input;
  check_decoding(target.substr(0, target.find('?')));
  check_serving(target);
  return 0;
}
