#pragma once

// What a fuzz target does when a property it checks does not hold: it says which, with the
// input that broke it, and aborts so that libFuzzer keeps that input.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/writer.hpp"

namespace fuzz {

// The input being tried: each target stores it first thing.
inline std::string current_input;

[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "property violated: %.*s\ninput: %s\n", static_cast<int>(what.size()),
               what.data(), json::debug_string(current_input).c_str());
  std::abort();
}

inline void check(bool condition, std::string_view what) {
  if (!condition) fail(what);
}

}  // namespace fuzz
