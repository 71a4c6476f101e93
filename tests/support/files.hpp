#pragma once

// Whole-file and whole-stream reads and writes for tests.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// Writes `content` to `path`, creating the parent directories.
void write_file(const std::filesystem::path& path, std::string_view content);
// The whole file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);
// Everything written to `f` so far, read from its start.
std::string read_stream(std::FILE* f);

}  // namespace test_support
