#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "logging/bounded_queue.hpp"
#include "logging/pipeline.hpp"

namespace logging {

namespace {

struct Message {
  enum class Kind : std::uint8_t { Line, Flush, Finish };
  std::string line;
  std::uint64_t marker = 0;
  Kind kind = Kind::Line;
};

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::size_t kBatchBytes = 64 * 1024;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t unix_seconds(TimePoint time) {
  return floor_div(
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count(),
      1'000'000'000);
}

int open_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

std::string os_error_text(int error) {
  return std::system_category().message(error);
}

}  // namespace

struct FileWriter::State {
  explicit State(Options opts) : options(std::move(opts)), queue(options.capacity) {}

  TimePoint now() const {
    return options.clock ? options.clock() : std::chrono::system_clock::now();
  }

  Options options;
  BoundedQueue<Message> queue;
  std::atomic<std::size_t> dropped{0};
  std::atomic<std::uint64_t> next_marker{0};
  std::atomic<bool> released{false};

  // Completion of flush and finish requests, in queue order.
  std::mutex done_mutex;
  std::condition_variable done_cv;
  std::uint64_t done_marker = 0;

  mutable std::mutex path_mutex;
  std::filesystem::path current_path;

  // Owned by the writer thread once it runs.
  int fd = -1;
  TimePoint next_change;
  std::string batch;

  void write_batch() {
    std::size_t offset = 0;
    while (offset < batch.size()) {
      const ssize_t n = ::write(fd, batch.data() + offset, batch.size() - offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;  // the lines are lost; nothing is printed
      }
      offset += static_cast<std::size_t>(n);
    }
    batch.clear();
  }

  void roll(TimePoint now) {
    write_batch();
    const std::filesystem::path path =
        options.directory / FileWriter::file_name(options.prefix, now);
    const int next = open_append(path);
    next_change = FileWriter::next_day_start(now);
    if (next < 0) {
      // Lines keep going to the previous file; the change is tried again the next day.
      const std::string text =
          fmt::format("Couldn't create writer for logs: {}\n", os_error_text(errno));
      std::fwrite(text.data(), 1, text.size(), options.error_output);
      std::fflush(options.error_output);
      return;
    }
    ::close(fd);
    fd = next;
    std::lock_guard lock(path_mutex);
    current_path = path;
  }

  void complete(std::uint64_t marker) {
    std::lock_guard lock(done_mutex);
    done_marker = std::max(done_marker, marker);
    done_cv.notify_all();
  }

  // Returns false once the finish request has been handled.
  bool handle(Message& message) {
    switch (message.kind) {
      case Message::Kind::Line: {
        const TimePoint now_time = now();
        if (now_time >= next_change) roll(now_time);
        batch += message.line;
        if (batch.size() >= kBatchBytes) write_batch();
        return true;
      }
      case Message::Kind::Flush:
        write_batch();
        complete(message.marker);
        return true;
      case Message::Kind::Finish:
        write_batch();
        complete(message.marker);
        return false;
    }
    return true;
  }

  void run() {
    for (;;) {
      auto message = queue.pop_wait();
      if (!message) continue;
      if (!handle(*message)) break;
      // Take what is already there before writing, so that a burst costs few writes.
      bool running = true;
      while (running && (message = queue.try_pop())) running = handle(*message);
      if (!running) break;
      write_batch();
    }
    ::close(fd);
    fd = -1;
  }

  bool push_request(Message::Kind kind, std::chrono::milliseconds room_timeout,
                    std::uint64_t& marker) {
    marker = next_marker.fetch_add(1, std::memory_order_relaxed) + 1;
    Message message{{}, marker, kind};
    const auto deadline = std::chrono::steady_clock::now() + room_timeout;
    while (!queue.try_push(message)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  bool wait_done(std::uint64_t marker, std::chrono::milliseconds timeout) {
    std::unique_lock lock(done_mutex);
    return done_cv.wait_for(lock, timeout, [&] { return done_marker >= marker; });
  }
};

std::shared_ptr<FileWriter> FileWriter::start(Options options) {
  auto state = std::make_shared<State>(std::move(options));
  const TimePoint now = state->now();
  const std::filesystem::path path =
      state->options.directory / file_name(state->options.prefix, now);
  int fd = open_append(path);
  if (fd < 0 && !state->options.directory.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(state->options.directory, ignored);
    fd = open_append(path);
  }
  if (fd < 0) {
    throw SetupError(fmt::format("initializing rolling file appender failed: {}: {}", path.string(),
                                 os_error_text(errno)));
  }
  state->fd = fd;
  state->next_change = next_day_start(now);
  state->current_path = path;
  try {
    std::thread([state] { state->run(); }).detach();
  } catch (const std::system_error& e) {
    ::close(state->fd);
    throw SetupError(fmt::format("failed to spawn the log file writer thread: {}", e.what()));
  }
  return std::shared_ptr<FileWriter>(new FileWriter(std::move(state)));
}

FileWriter::~FileWriter() {
  release();
}

bool FileWriter::try_push(std::string line) noexcept {
  Message message{std::move(line), 0, Message::Kind::Line};
  if (state_->queue.try_push(message)) return true;
  state_->dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

bool FileWriter::flush(std::chrono::milliseconds timeout) noexcept {
  if (state_->released.load(std::memory_order_acquire)) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint64_t marker = 0;
  if (!state_->push_request(Message::Kind::Flush, timeout, marker)) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return state_->wait_done(marker, std::max(left, std::chrono::milliseconds(0)));
}

void FileWriter::release() noexcept {
  if (!state_ || state_->released.exchange(true, std::memory_order_acq_rel)) return;
  std::uint64_t marker = 0;
  if (!state_->push_request(Message::Kind::Finish, std::chrono::milliseconds(100), marker)) {
    const std::string text =
        "Failed to send shutdown signal to logging worker. Error: the queue stayed full for "
        "100 ms\n";
    std::fwrite(text.data(), 1, text.size(), state_->options.standard_output);
    std::fflush(state_->options.standard_output);
    return;
  }
  state_->wait_done(marker, std::chrono::seconds(1));
}

std::string FileWriter::file_name(std::string_view prefix, TimePoint time) {
  const std::int64_t days = floor_div(unix_seconds(time), kSecondsPerDay);
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return fmt::format("{}.{:04}-{:02}-{:02}", prefix, static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

TimePoint FileWriter::next_day_start(TimePoint time) {
  const std::int64_t days = floor_div(unix_seconds(time), kSecondsPerDay) + 1;
  return TimePoint(std::chrono::seconds(days * kSecondsPerDay));
}

std::filesystem::path FileWriter::current_path() const {
  std::lock_guard lock(state_->path_mutex);
  return state_->current_path;
}

std::size_t FileWriter::dropped() const noexcept {
  return state_->dropped.load(std::memory_order_relaxed);
}

FileLocation file_location(std::string_view file_path) {
  std::string p(file_path);
  const auto strip_trailing = [&p] {
    for (;;) {
      while (p.size() > 1 && p.back() == '/') p.pop_back();
      if (p.size() > 2 && p.ends_with("/.")) {
        p.resize(p.size() - 2);
        continue;
      }
      break;
    }
  };
  strip_trailing();
  if (p.empty() || p == "/") return FileLocation{"logs", "tournoi", false};

  std::string parent;
  std::string name;
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) {
    name = p;  // a bare name: its parent is the working directory
  } else {
    parent = slash == 0 ? std::string("/") : p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    name = p.substr(slash + 1);
  }

  std::string prefix = "tournoi";
  if (!name.empty() && name != "." && name != "..") {
    const auto dot = name.rfind('.');
    prefix = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  }
  return FileLocation{parent, prefix, true};
}

}  // namespace logging
