/*
 * Starts a program as a child process and captures its standard output (to a pipe or a file) and
 * its standard error (to a pipe). Reader threads append each pipe's bytes to a Stream under mutex_
 * and notify changed_, which the text waits block on; an eventfd makes the readers end when a
 * stream's end never comes. wait() reaps the child by polling waitpid, then joins the readers so
 * out() and err() hold all it wrote. The destructor kills a child still running, reaps it, joins
 * the readers and closes the descriptors. Text helpers count occurrences, strip colour sequences
 * and split lines.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace test_support {

namespace {

// A wait of the harness that ran out: fails the running test (or test suite, in its set-up or
// tear-down), or outside the tests (a load driver) ends the program.
void fail_wait(const std::string& awaited) {
  if (::testing::UnitTest::GetInstance()->current_test_suite() == nullptr) abandon(awaited);
  ADD_FAILURE() << "[harness] waited " << kWaitLimit.count() / 1000 << " s for " << awaited;
}

}  // namespace

ChildProcess::ChildProcess(Options options)
    : program_(options.program.filename().string()), out_file_(std::move(options.out_file)) {
  std::vector<std::string> env_strings;
  // An inherited variable is dropped when its name starts with a drop prefix or equals a name in
  // options.env; those are appended afterwards, so each such name occurs once, with the given
  // value.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    auto name = entry.substr(0, eq);
    bool drop = false;
    for (const auto& p : options.drop_prefixes) drop = drop || name.substr(0, p.size()) == p;
    for (const auto& [n, v] : options.env) drop = drop || name == n;
    if (!drop) env_strings.emplace_back(entry);
  }
  for (const auto& [n, v] : options.env) env_strings.push_back(n + "=" + v);

  std::vector<std::string> arg_strings{options.program.string()};
  for (const auto& a : options.args) arg_strings.push_back(a);

  // argv and envp point into arg_strings and env_strings, which must outlive execve; all of this
  // is built before fork so the child allocates nothing.
  std::vector<char*> argv, envp;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = options.program.string();
  std::string dir = options.working_dir.string();

  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) throw std::runtime_error("eventfd failed");
  // With an out_file, out_pipe stays -1, so out_.fd stays -1 and no output reader is ever started.
  int out_pipe[2] = {-1, -1}, err_pipe[2];
  // O_CLOEXEC keeps this process's pipe ends out of the program; dup2 below clears that flag on
  // descriptors 1 and 2, so those survive execve.
  if ((out_file_.empty() && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const int out_write =
      out_file_.empty() ? out_pipe[1]
                        : ::open(out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_write < 0) throw std::runtime_error("cannot open " + out_file_.string());
  // Taken before fork so the child can tell whether its parent changed before PR_SET_PDEATHSIG
  // took effect.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    if (options.die_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // it ended before the line above
    }
    // execve keeps ignored dispositions and the signal mask, so both are reset for the child to
    // react to SIGINT, SIGPIPE and SIGTERM.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &dfl, nullptr);
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::sigaction(SIGTERM, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(out_write, 1);
    ::dup2(err_pipe[1], 2);
    // Exit status 127 tells the parent that chdir or execve failed.
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_write);
  ::close(err_pipe[1]);
  // With the write ends closed here, a reader sees end of file once every process holding the
  // child's copies has closed them.
  out_.fd = out_pipe[0];
  err_.fd = err_pipe[0];
  if (options.read_out) start_reading_out();
  err_.reader = std::thread([this] { read_loop(err_); });
}

void ChildProcess::start_reading_out() {
  // Does nothing with no pipe (out_file mode) or when the reader already runs, so a second call is
  // harmless.
  if (out_.fd >= 0 && !out_.reader.joinable()) {
    out_.reader = std::thread([this] { read_loop(out_); });
  }
}

std::size_t ChildProcess::unread_out() const {
  int n = 0;
  // With no pipe, ioctl on -1 fails and 0 is returned.
  if (::ioctl(out_.fd, FIONREAD, &n) != 0) return 0;
  return static_cast<std::size_t>(n);
}

std::size_t ChildProcess::out_pipe_capacity() const {
  const int n = ::fcntl(out_.fd, F_GETPIPE_SZ);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

ChildProcess::~ChildProcess() {
  start_reading_out();  // a pipe nobody read is drained too, so that its reader ends
  // No kill once a status is known, nor again after SIGKILL already failed.
  if (!status_ && !unkillable_) kill_and_reap();
  join_readers();
  if (out_.fd >= 0) ::close(out_.fd);
  if (err_.fd >= 0) ::close(err_.fd);
  ::close(wake_);
}

void ChildProcess::kill_and_reap() {
  ::kill(pid_, SIGKILL);
  if (wait(kWaitLimit)) return;
  // Makes the destructor skip a second kill_and_reap.
  unkillable_ = true;
  fail_wait(fmt::format("{} (pid {}) to end after SIGKILL", program_, pid_));
  // Its pipes stay open as long as it is there: nothing to wait for from the readers.
  stop_readers();
}

bool ChildProcess::readers_ended(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // A reader that was never started counts as ended.
  return changed_.wait_for(lock, limit, [&] {
    return (!out_.reader.joinable() || out_.closed) && (!err_.reader.joinable() || err_.closed);
  });
}

void ChildProcess::join_readers() {
  if (!readers_ended(kWaitLimit)) {
    std::string open;
    {
      std::lock_guard lock(mutex_);
      if (out_.reader.joinable() && !out_.closed) open = "output";
      if (err_.reader.joinable() && !err_.closed) open += open.empty() ? "error" : " and error";
    }
    fail_wait(fmt::format(
        "the end of the standard {} of {} (pid {}), which has ended: a process it started "
        "holds it open?",
        open, program_, pid_));
    // After the wake-up the readers end without end of file; a second timeout abandons.
    stop_readers();
    if (!readers_ended(kWaitLimit)) {
      abandon(fmt::format("the readers of {} (pid {}) to stop", program_, pid_));
    }
  }
  if (out_.reader.joinable()) out_.reader.join();
  if (err_.reader.joinable()) err_.reader.join();
}

void ChildProcess::stop_readers() {
  ::eventfd_write(wake_, 1);
}

void ChildProcess::read_loop(Stream& s) {
  char buf[8192];
  // The stream's end may never come (a process the child started holds the pipe): the wake-up
  // ends the loop as well.
  pollfd fds[] = {{s.fd, POLLIN, 0}, {wake_, POLLIN, 0}};
  while (true) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A poll error other than EINTR is treated like a request to stop.
    const bool told_to_stop = ready < 0 || fds[1].revents != 0;
    const ssize_t n = told_to_stop ? 0 : ::read(s.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    // End of file, a read error or a stop all mark the stream closed and wake the waiters, whose
    // predicates check closed.
    if (n <= 0) {
      s.closed = true;
      changed_.notify_all();
      return;
    }
    s.data.append(buf, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
}

void ChildProcess::send_signal(int signal) {
  // Once the child is reaped its pid may belong to another process, so no signal is sent.
  if (!status_) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st = 0;
    // WNOHANG polled every 10 ms; a zero timeout checks exactly once.
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      if (WIFEXITED(st)) {
        status_ = WEXITSTATUS(st);
      } else if (WIFSIGNALED(st)) {
        signaled_ = true;
        // For example SIGKILL (9) gives 137.
        status_ = 128 + WTERMSIG(st);
      }
      // The child is gone, so both pipes reach their end: wait for the readers so that out()
      // and err() hold everything it wrote.
      join_readers();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> ChildProcess::stop(int signal, std::chrono::milliseconds timeout) {
  send_signal(signal);
  // A status within the timeout is returned; otherwise the child is killed and nothing is
  // returned.
  if (const auto status = wait(timeout)) return status;
  std::fprintf(stderr, "[harness] %s (pid %d) still ran %lld s after signal %d (%s): killed\n",
               program_.c_str(), static_cast<int>(pid_),
               static_cast<long long>(timeout.count() / 1000), signal, ::strsignal(signal));
  kill_and_reap();
  return std::nullopt;
}

bool ChildProcess::running() {
  // Reaps the child when it has ended, so a status is then recorded.
  return !wait(std::chrono::milliseconds(0)).has_value();
}

std::string ChildProcess::out() const {
  // In file mode the whole file is read again on each call, without the lock.
  if (!out_file_.empty()) return read_file(out_file_);
  std::lock_guard lock(mutex_);
  return out_.data;
}

std::string ChildProcess::err() const {
  std::lock_guard lock(mutex_);
  return err_.data;
}

bool ChildProcess::wait_for(const Stream& s, std::string_view text, std::size_t times,
                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  bool found = false;
  // The predicate runs under the lock at each notification; it scans the whole stripped buffer
  // each time. A stream closed without the text returns false at once.
  changed_.wait_for(lock, timeout, [&] {
    found = occurrences(strip_ansi(s.data), text) >= times;
    return found || s.closed;
  });
  return found;
}

bool ChildProcess::wait_for_file(std::string_view text, std::size_t times,
                                 std::chrono::milliseconds timeout) {
  // A file has no end to wait for: once the process has ended, it holds all it wrote.
  bool found = false;
  wait_until(
      [&] {
        const bool over = ended();  // before the read: then the read holds all it wrote
        found = count_out(text) >= times;
        return found || over;
      },
      timeout);
  return found;
}

bool ChildProcess::ended() const {
  if (status_) return true;
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped so wait() can still collect its status; with WNOHANG, si_pid
  // stays 0 while it runs.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

bool ChildProcess::wait_for_out(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_for_out(text, 1, timeout);
}

bool ChildProcess::wait_for_out(std::string_view text, std::size_t times,
                                std::chrono::milliseconds timeout) {
  if (!out_file_.empty()) return wait_for_file(text, times, timeout);
  return wait_for(out_, text, times, timeout);
}

bool ChildProcess::wait_for_err(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_for(err_, text, 1, timeout);
}

std::size_t ChildProcess::count_out(std::string_view text) const {
  return occurrences(strip_ansi(out()), text);
}

std::size_t occurrences(std::string_view in, std::string_view text) {
  // An empty text returns 0 instead of matching everywhere.
  if (text.empty()) return 0;
  std::size_t n = 0;
  // Searching again from p + 1 counts overlaps: "aa" occurs twice in "aaa".
  for (auto p = in.find(text); p != std::string_view::npos; p = in.find(text, p + 1)) ++n;
  return n;
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skips ESC [, then parameter bytes up to a final byte in '@'..'~', which the loop's ++i
    // passes: "\x1b[31mX" gives "X". A lone ESC is kept; an unterminated sequence drops the rest.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A trailing line feed adds no empty last line; "a\n\nb" gives "a", "", "b", and empty text
  // gives none.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> plain_lines(std::string_view text) {
  return lines_of(strip_ansi(text));
}

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reports; once the socket is
  // closed another process may take it.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace test_support
