#pragma once

// The browser interface's files: three trees under the working directory's `static`
// folder. Opening and checking a file blocks, so serve() runs on the blocking pool; the
// server then streams the body from the open file in pieces of kChunkSize bytes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

namespace http::static_files {

inline constexpr std::size_t kChunkSize = 65'536;
// Target of the static-file service's own events.
inline constexpr std::string_view kTarget = "http_layers::fs";

// One tree: its directory, the path prefix it is mounted under ("/css"; "" for the
// fallback) and whether a missing file is answered with the tree's index.html and 404.
struct Tree {
  std::filesystem::path dir;
  std::string mount;
  bool index_as_not_found = false;
};

// An open file, closed when the last holder lets go.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file. Throws
  // std::system_error.
  std::string read(std::uint64_t offset, std::size_t size) const;

 private:
  int fd_;
};

// The answer to a static request: the head (and the body when it is a short text), plus
// the part of a file to send after the head.
struct Answer {
  Response response;
  std::shared_ptr<File> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // bytes of `file` to send; the content-length when `file` is set
};

// Which tree serves `path` (the undecoded request path): /css and below, /js and below,
// else the fallback.
const Tree& pick(std::string_view path, const Tree& css, const Tree& js, const Tree& html);

// Serves `request` from `tree` (blocking).
Answer serve(const Tree& tree, const Request& request);

// Bytes `first` to `last` of a file, both included.
struct Range {
  std::uint64_t first;
  std::uint64_t last;
};

enum class RangeResult { One, Unsatisfiable, Several };

// Reads a `range` header for a file of `size` bytes. One: `one` is set and lies within the
// file. Several: more than one range, each of them satisfiable.
RangeResult parse_range(std::string_view header, std::uint64_t size, Range& one);

// Helpers, public for their tests.
std::optional<std::string> percent_decode_utf8(std::string_view text);
std::string content_type_for(const std::filesystem::path& file);
std::string http_date(std::int64_t unix_seconds);
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace http::static_files
