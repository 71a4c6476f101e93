/*
 * Picks from plain console lines the messages after the " korvane: " marker, and drops the request
 * lines that start with "← HTTP".
 */
#include "support/shell_lines.hpp"

#include "support/process.hpp"

namespace test_support {

std::vector<std::string> main_messages(const std::string& out) {
  std::vector<std::string> messages;
  for (const auto& line : plain_lines(out)) {
    const auto at = line.find(" korvane: ");
    if (at == std::string::npos) continue;
    // 10 is the length of " korvane: ".
    auto message = line.substr(at + 10);
    if (message.rfind("← HTTP", 0) == 0) continue;
    messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace test_support
