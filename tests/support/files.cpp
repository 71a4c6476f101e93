/*
 * Reads and writes whole files in binary mode, and reads back a whole stdio stream from its start.
 */
#include "support/files.hpp"

#include <fstream>
#include <sstream>

namespace test_support {

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string read_stream(std::FILE* f) {
  // Flushing first makes pending writes visible to fread; rewind then moves to the start, so any
  // earlier read position is lost.
  std::fflush(f);
  std::rewind(f);
  std::string all;
  char buf[1024];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) all.append(buf, n);
  return all;
}

}  // namespace test_support
