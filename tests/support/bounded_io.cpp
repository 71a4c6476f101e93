/*
 * Runs an io_context one handler at a time until a flag holds or a deadline passes, and prints
 * bytes for messages with control characters escaped and long input cut.
 */
#include "support/bounded_io.hpp"

#include <fmt/format.h>

namespace test_support {

bool run_until_done(boost::asio::io_context& io, const bool& done,
                    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A context that ran out of work earlier stays stopped; without restart, run_one_until would
  // return 0 at once.
  io.restart();
  while (!done && io.run_one_until(deadline) > 0) {
  }
  return done;
}

std::string shown(std::string_view bytes, std::size_t max) {
  std::string out = fmt::format("{} byte(s) \"", bytes.size());
  for (char c : bytes.substr(0, max)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  out += bytes.size() > max ? "\"..." : "\"";
  return out;
}

}  // namespace test_support
