#include "logging/line_queue.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace logging {

namespace {

// Emptied chunks kept for reuse: steady logging allocates nothing, while the chunks of a burst
// are given back once written.
constexpr std::size_t kSpareChunks = 16;

}  // namespace

LineChunks::LineChunks() {
  pending_.reserve(kSpareChunks);
  spare_.reserve(kSpareChunks);
}

std::string& LineChunks::chunk_for(std::size_t size) {
  if (!pending_.empty() && pending_.back().capacity() - pending_.back().size() >= size) {
    return pending_.back();
  }
  if (!spare_.empty() && spare_.back().capacity() >= size) {
    pending_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  } else {
    pending_.emplace_back().reserve(std::max(kChunkSize, size));
  }
  return pending_.back();
}

void LineChunks::append(std::string_view line) {
  // The file writer relies on it: whatever it has written ends a line unless a write fell short.
  assert(!line.empty() && line.back() == '\n');
  chunk_for(line.size()).append(line);
}

void LineChunks::take(Taken& out) {
  pending_.swap(out);
}

void LineChunks::give_back(Taken& written) {
  for (std::string& chunk : written) {
    if (spare_.size() >= kSpareChunks) break;
    if (chunk.capacity() > kChunkSize) continue;  // a long line's chunk of its own
    chunk.clear();
    spare_.push_back(std::move(chunk));
  }
}

}  // namespace logging
