/*
 * Sends a static file's announced byte range in chunks. Each chunk is read on the blocking pool so
 * the I/O thread never waits on the disk, then written under the write deadline before the next
 * read. A read error, a short read or a failed write stops the loop with false, and true comes
 * only after every byte is sent.
 */
#include "http/file_stream.hpp"

#include <algorithm>
#include <string>

#include "http/run_blocking.hpp"
#include "http/writer.hpp"
#include "logging/logging.hpp"

namespace http {

boost::asio::awaitable<bool> stream_file(boost::beast::tcp_stream& stream, BlockingPool& pool,
                                         const static_files::Answer& answer,
                                         std::chrono::milliseconds write_deadline) {
  std::uint64_t offset = answer.offset;
  std::uint64_t left = answer.length;
  while (left > 0) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, static_files::kChunkSize));
    std::string chunk;
    try {
      // offset and want are captured by value, so the reader holds this round's range.
      auto reader = [f = answer.file, offset, want]() { return f->read(offset, want); };
      chunk = co_await run_blocking(pool, reader);
    } catch (const std::exception& e) {
      KV_ERROR(static_files::kTarget, "Failed to read file", {{"error", std::string(e.what())}});
      co_return false;
    }
    // A file that shrank under us cannot honour the announced length: end the connection.
    if (chunk.size() != want) co_return false;
    if (!co_await write_bytes(stream, boost::asio::buffer(chunk), write_deadline)) {
      co_return false;
    }
    offset += want;
    left -= want;
  }
  co_return true;
}

}  // namespace http
