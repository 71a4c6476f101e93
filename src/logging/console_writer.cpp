#include "logging/console_writer.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "logging/styled.hpp"

namespace logging {

// The writer thread's side: renders each batch and writes it to the stream's descriptor
// directly, so that no stdio lock is held while the console is blocked.
class ConsoleWriter::Stream : public LineWriter::Output {
 public:
  Stream(std::FILE* stream, bool colour) : fd_(::fileno(stream)), colour_(colour) {}

  void write(std::string_view styled_lines) override {
    buffer_.clear();
    if (colour_) {
      styled::render_coloured(buffer_, styled_lines);
    } else {
      styled::render_plain(buffer_, styled_lines);
    }
    write_all(buffer_);
    // A long line's room is given back; a chunk's is kept.
    if (buffer_.capacity() > 4 * LineChunks::kChunkSize) std::string().swap(buffer_);
  }

 private:
  void write_all(std::string_view text) const {
    std::size_t offset = 0;
    while (offset < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + offset, text.size() - offset);
      if (n > 0) {
        offset += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Someone made the descriptor non-blocking: wait here rather than lose the lines.
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, -1);
      } else {
        return;  // closed or broken: these lines are lost
      }
    }
  }

  const int fd_;
  const bool colour_;
  std::string buffer_;
};

std::shared_ptr<ConsoleWriter> ConsoleWriter::start(Options options) {
  return std::shared_ptr<ConsoleWriter>(new ConsoleWriter(options));
}

ConsoleWriter::ConsoleWriter(const Options& options)
    : LineWriter(std::make_unique<Stream>(options.stream, options.colour), options.limits,
                 "console writer") {}

}  // namespace logging
