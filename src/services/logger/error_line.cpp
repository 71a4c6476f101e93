/*
 * Copies the text to standard error and flushes at once, so no line waits in a buffer.
 */
#include "services/logger/error_line.hpp"

#include <cstdio>

namespace services::logger::detail {

void write_error_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace services::logger::detail
