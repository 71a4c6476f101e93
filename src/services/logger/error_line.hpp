#pragma once

// The logger's own troubles, written straight to standard error: they cannot go through the
// pipeline they are about.

#include <string_view>

namespace services::logger::detail {

// Writes `text` (its line break included) to standard error and flushes it.
void write_error_line(std::string_view text);

}  // namespace services::logger::detail
