/*
 * Keeps one append-only log file per UTC day behind a LineWriter thread. FileWriter::start opens
 * the current day's file, creating the directory and retrying once if needed. It wraps the
 * descriptor in a DailyFile and hands that to LineWriter, keeping a raw pointer so current_path
 * can read the path from other threads under path_mutex_. On the writer thread, DailyFile::write
 * checks the clock before each batch, switches files once next_day_start is reached, and writes
 * the lines without styling. file_location turns a configured path into the directory and prefix
 * that the daily files use.
 */
#include "logging/file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "logging/styled.hpp"

namespace logging {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Rounds toward negative infinity, unlike '/', so times before the epoch land in the right day:
// floor_div(-1, 86400) is -1, where -1 / 86400 is 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Whole seconds since the epoch, floored: -1 ns gives -1, not 0.
std::int64_t unix_seconds(TimePoint time) {
  return floor_div(
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count(),
      1'000'000'000);
}

// O_APPEND places every write at the current end of the file; O_CLOEXEC keeps the descriptor out
// of child processes.
int open_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

std::string os_error_text(int error) {
  return std::system_category().message(error);
}

// True when the file's last byte is not a line feed: a write of an earlier run fell short.
bool ends_inside_line(const std::filesystem::path& path) {
  // A file that cannot be opened, is empty or whose last byte cannot be read counts as ending a
  // line, so nothing is prefixed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  char last = '\n';
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    if (::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
  }
  ::close(fd);
  return last != '\n';
}

}  // namespace

// The writer thread's side: the open file, the change of day, and whole lines only.
class FileWriter::DailyFile : public LineWriter::Output {
 public:
  // line_open_ is declared before path_, so ends_inside_line reads `path` before it is moved into
  // path_; reordering those members would hand it an empty path.
  DailyFile(const Options& options, int fd, std::filesystem::path path, TimePoint now)
      : directory_(options.directory),
        prefix_(options.prefix),
        clock_(options.clock),
        error_output_(options.error_output),
        fd_(fd),
        next_change_(FileWriter::next_day_start(now)),
        line_open_(ends_inside_line(path)),
        path_(std::move(path)) {}

  void write(std::string_view styled_lines) override {
    const TimePoint now_time = now(clock_);
    // The day changes only when a batch arrives: with no lines after midnight the old file stays
    // open until the next write.
    if (now_time >= next_change_) roll(now_time);
    buffer_.clear();
    // A line cut short by an earlier failed write is ended first: the next line starts on a
    // line of its own.
    if (line_open_) buffer_ += '\n';
    // The file gets the styled lines rendered without colour codes.
    styled::render_plain(buffer_, styled_lines);
    write_all(buffer_);
    // A long line's room is given back; a chunk's is kept.
    if (buffer_.capacity() > 4 * LineChunks::kChunkSize) std::string().swap(buffer_);
  }

  ~DailyFile() override { close(); }

  // Setting fd_ to -1 makes the destructor's call do nothing after the writer thread has already
  // closed the file.
  void close() noexcept override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::filesystem::path path() const {
    std::lock_guard lock(path_mutex_);
    return path_;
  }

 private:
  // Loops because write may accept fewer bytes than asked; EINTR is retried, while an error or a
  // zero-byte write abandons the rest.
  void write_all(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + offset, text.size() - offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the rest is lost; nothing is printed
      offset += static_cast<std::size_t>(n);
    }
    // line_open_ follows the last byte actually written: of "abc\ndef\n", stopping after "abc\n"
    // leaves it false and stopping after "abc\nde" leaves it true; with nothing written it keeps
    // its value.
    if (offset > 0) line_open_ = text[offset - 1] != '\n';
  }

  void roll(TimePoint now_time) {
    const std::filesystem::path path = directory_ / FileWriter::file_name(prefix_, now_time);
    const int next = open_append(path);
    next_change_ = FileWriter::next_day_start(now_time);
    if (next < 0) {
      // Lines keep going to the previous file; the change is tried again the next day.
      const std::string text =
          fmt::format("Couldn't create writer for logs: {}\n", os_error_text(errno));
      std::fwrite(text.data(), 1, text.size(), error_output_);
      std::fflush(error_output_);
      return;
    }
    ::close(fd_);
    // The old descriptor is closed only once the new one is open, so a failed roll never leaves
    // fd_ invalid.
    fd_ = next;
    line_open_ = ends_inside_line(path);
    // path_ is the only member read from other threads (through current_path), hence the lock here
    // and in path().
    std::lock_guard lock(path_mutex_);
    path_ = path;
  }

  const std::filesystem::path directory_;
  const std::string prefix_;
  const Clock clock_;
  std::FILE* const error_output_;
  int fd_;
  TimePoint next_change_;
  bool line_open_;  // the file ends inside a line
  std::string buffer_;
  mutable std::mutex path_mutex_;
  std::filesystem::path path_;
};

std::shared_ptr<FileWriter> FileWriter::start(Options options) {
  const TimePoint now_time = now(options.clock);
  const std::filesystem::path path = options.directory / file_name(options.prefix, now_time);
  int fd = open_append(path);
  // An empty directory means the working directory, which is never created; otherwise creation
  // errors are ignored and the second open decides.
  if (fd < 0 && !options.directory.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(options.directory, ignored);
    fd = open_append(path);
  }
  // errno comes from the last open attempt.
  if (fd < 0) {
    throw SetupError(fmt::format("initializing rolling file appender failed: {}: {}", path.string(),
                                 os_error_text(errno)));
  }
  std::unique_ptr<DailyFile> file;
  // Until DailyFile owns it, nothing else closes the descriptor, so a failed construction closes
  // it here.
  try {
    file = std::make_unique<DailyFile>(options, fd, path, now_time);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // The raw pointer is taken before the unique_ptr moves into LineWriter's state, which then owns
  // the DailyFile for as long as the state lives.
  const DailyFile* raw = file.get();
  return std::shared_ptr<FileWriter>(new FileWriter(std::move(file), raw, options));
}

FileWriter::FileWriter(std::unique_ptr<DailyFile> file, const DailyFile* raw,
                       const Options& options)
    : LineWriter(std::move(file), options.limits, "log file writer"),
      file_(raw),
      standard_output_(options.standard_output) {}

// release runs first, so the finish that ~LineWriter then calls returns AlreadyFinished at once.
FileWriter::~FileWriter() {
  release();
}

// Only NoRoom is reported; a time-out waiting for the writer passes silently.
void FileWriter::release() noexcept {
  if (finish(std::chrono::milliseconds(100), std::chrono::seconds(1)) == Finish::NoRoom) {
    const std::string text =
        "Failed to send shutdown signal to logging worker. Error: the queue stayed full for "
        "100 ms\n";
    std::fwrite(text.data(), 1, text.size(), standard_output_);
    std::fflush(standard_output_);
  }
}

std::string FileWriter::file_name(std::string_view prefix, TimePoint time) {
  // Day number since 1970-01-01 UTC: time 0 is day 0 and gives "<prefix>.1970-01-01".
  const std::int64_t days = floor_div(unix_seconds(time), kSecondsPerDay);
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return fmt::format("{}.{:04}-{:02}-{:02}", prefix, static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

TimePoint FileWriter::next_day_start(TimePoint time) {
  // Example: 90000 s lies in day 1, so the result is day 2, i.e. 172800 s.
  const std::int64_t days = floor_div(unix_seconds(time), kSecondsPerDay) + 1;
  return TimePoint(std::chrono::seconds(days * kSecondsPerDay));
}

std::filesystem::path FileWriter::current_path() const {
  return file_->path();
}

FileLocation file_location(std::string_view file_path) {
  std::string p(file_path);
  // Removes trailing slashes and "/." endings until neither remains: "logs/./" becomes "logs".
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
  // Nothing but slashes, or nothing at all, falls back to the defaults with has_parent false.
  if (p.empty() || p == "/") return FileLocation{"logs", "tournoi", false};

  std::string parent;
  std::string name;
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) {
    name = p;  // a bare name: its parent is the working directory
  } else {
    // "/x" has parent "/"; the loop trims repeated separators, so "a//b" has parent "a".
    parent = slash == 0 ? std::string("/") : p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    name = p.substr(slash + 1);
  }

  std::string prefix = "tournoi";
  // Only the last extension is cut ("a.b.log" gives "a.b"); a leading dot is not an extension, so
  // ".hidden" stays whole, while "." and ".." keep the default prefix.
  if (!name.empty() && name != "." && name != "..") {
    const auto dot = name.rfind('.');
    prefix = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  }
  // A bare name gives an empty parent with has_parent true, which means the working directory.
  return FileLocation{parent, prefix, true};
}

}  // namespace logging
