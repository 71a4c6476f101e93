/*
 * Tests the daily log file writer: how a time gives a file name and the next midnight, how a
 * configured path splits into a directory and a prefix, and how the writer appends, rolls over,
 * bounds its queue, recovers from cut-short writes and reports failures. Most tests drive time
 * through TestClock, whose gate can freeze the writer thread inside a clock call while it holds
 * one line, so the test can fill the queue behind it. The tests follow the same order: fill
 * Options, start the writer, push lines, then flush or release before reading the files, because
 * the lines are written on the writer's own thread.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "logging/pipeline.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono;
using logging::FileWriter;
using logging::TimePoint;
using test_support::kWaitLimit;
using test_support::read_file;
using test_support::read_stream;

// Appended to a failed wait_for_held assertion so the failure says what was awaited.
constexpr const char* kNoneHeld =
    "awaited the writer thread held at the clock's gate: none came within kWaitLimit";

// Builds a UTC time point from calendar fields, e.g. at(2025, 3, 22, 23, 59, 59, 999) is one
// millisecond before midnight of the 23rd; ms defaults to 0 for whole seconds.
TimePoint at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} +
         milliseconds{ms};
}

// A clock that the test sets, and that can hold the writer thread still: while the gate is
// closed, a call from any thread but the test's blocks.
class TestClock {
 public:
  // The time is kept as a raw tick count in an atomic, so the writer thread can read it while the
  // test thread sets it, without taking the mutex.
  explicit TestClock(TimePoint start) : now_(start.time_since_epoch().count()) {}

  // The callable captures this, so the TestClock must outlive every writer given this clock.
  logging::Clock clock() {
    return [this] { return now(); };
  }
  // Takes effect on the next clock call from any thread; it does not touch the gate.
  void set(TimePoint t) { now_.store(t.time_since_epoch().count()); }

  // Only calls that come after this block; a thread already past the check in now() is not
  // stopped.
  void close_gate() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    closed_ = false;
    // Wakes every thread held in now(), which then see closed_ false and return.
    cv_.notify_all();
  }
  // Waits until another thread is held at the gate, at most kWaitLimit; false then.
  [[nodiscard]] bool wait_for_held() {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; the result is false when no thread reached
    // the gate within kWaitLimit.
    return cv_.wait_for(lock, test_support::kWaitLimit, [&] { return held_ > 0; });
  }

 private:
  // The thread that built the clock never blocks, so the test can still read the time while the
  // writer is held. Another thread finding the gate closed counts itself in held_ and notifies,
  // which wakes wait_for_held; cv_.wait releases mutex_ so open_gate can take it.
  TimePoint now() {
    if (std::this_thread::get_id() != test_thread_) {
      std::unique_lock lock(mutex_);
      if (closed_) {
        ++held_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !closed_; });
        --held_;
      }
    }
    return TimePoint(TimePoint::duration(now_.load()));
  }

  std::atomic<TimePoint::rep> now_;
  // Recorded at construction: the constructing thread is the one exempt from the gate.
  std::thread::id test_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable cv_;
  bool closed_ = false;
  // Number of threads blocked at the gate right now, guarded by mutex_.
  int held_ = 0;
};

// The name takes the UTC date even at the day's last millisecond, and a leap day is a valid name.
// next_day_start from exactly midnight gives the following midnight rather than the same instant,
// and it crosses month and year ends.
TEST(FileNaming, DailyNameAndNextChange) {
  EXPECT_EQ(FileWriter::file_name("tournoi", at(2025, 3, 22, 23, 59, 59, 999)),
            "tournoi.2025-03-22");
  EXPECT_EQ(FileWriter::file_name("journal", at(2024, 2, 29, 0, 0, 0)), "journal.2024-02-29");
  EXPECT_EQ(FileWriter::next_day_start(at(2025, 3, 22, 23, 59, 59, 999)), at(2025, 3, 23, 0, 0, 0));
  EXPECT_EQ(FileWriter::next_day_start(at(2025, 3, 23, 0, 0, 0)), at(2025, 3, 24, 0, 0, 0));
  EXPECT_EQ(FileWriter::next_day_start(at(2025, 12, 31, 12, 0, 0)), at(2026, 1, 1, 0, 0, 0));
}

// The directory is the path's parent and the prefix its stem with only the last extension removed
// ("archive.tar.gz" gives "archive.tar"). An empty path, "/" and "logs/.." fall back to "logs" and
// "tournoi"; has_parent is false for the first two only. A trailing separator is dropped ("logs/"
// gives prefix "logs"), and doubled separators are kept in the directory.
TEST(FileNaming, DirectoryAndPrefixFromTheConfiguredPath) {
  struct Case {
    std::string file_path;
    std::string directory;
    std::string prefix;
    bool has_parent;
  };
  const std::vector<Case> cases = {
      {"logs/tournoi.log", "logs", "tournoi", true},
      {"journal.txt", "", "journal", true},
      {"", "logs", "tournoi", false},
      {"/", "logs", "tournoi", false},
      {"/var/log/korvane/app.log", "/var/log/korvane", "app", true},
      {"/x.log", "/", "x", true},
      {"a/b/.hidden", "a/b", ".hidden", true},
      {"a/b/.hidden.log", "a/b", ".hidden", true},
      {"a/b/archive.tar.gz", "a/b", "archive.tar", true},
      {"a/b/sans_extension", "a/b", "sans_extension", true},
      {"x.", "", "x", true},
      {"logs/", "", "logs", true},
      {"logs/..", "logs", "tournoi", true},
      {"data//logs//t.log", "data//logs", "t", true},
  };
  // Each failing check prints the input path so the case can be told apart.
  for (const auto& c : cases) {
    const auto location = logging::file_location(c.file_path);
    EXPECT_EQ(location.directory.string(), c.directory) << c.file_path;
    EXPECT_EQ(location.prefix, c.prefix) << c.file_path;
    EXPECT_EQ(location.has_parent, c.has_parent) << c.file_path;
  }
}

// The "logs" subdirectory does not exist before the first start, so start must create it. Each run
// releases its writer before the next starts, and the second run on the same day appends to the
// file instead of truncating it.
TEST(FileWriterTest, AppendsAndASecondStartSameDayAppendsToTheSameFile) {
  test_support::TempDir dir;
  TestClock clock(at(2025, 3, 22, 10, 0, 0));
  for (int run = 0; run < 2; ++run) {
    FileWriter::Options options;
    options.directory = dir.path() / "logs";
    options.prefix = "tournoi";
    options.clock = clock.clock();
    auto writer = FileWriter::start(options);
    EXPECT_EQ(writer->current_path(), dir.path() / "logs" / "tournoi.2025-03-22");
    EXPECT_TRUE(writer->try_push("run " + std::to_string(run) + " a\n"));
    EXPECT_TRUE(writer->try_push("run " + std::to_string(run) + " b\n"));
    writer->release();
  }
  EXPECT_EQ(read_file(dir.path() / "logs" / "tournoi.2025-03-22"),
            "run 0 a\nrun 0 b\nrun 1 a\nrun 1 b\n");
}

// The file is chosen by the clock value read when a line is written: 23:59:59.999 still goes to
// the 22nd and 00:00:00 goes to the 23rd. Flushing after each push makes each line be written
// under the time set just before it.
TEST(FileWriterTest, RollsOverAtUtcMidnight) {
  test_support::TempDir dir;
  TestClock clock(at(2025, 3, 22, 23, 59, 59, 500));
  FileWriter::Options options;
  options.directory = dir.path();
  options.prefix = "tournoi";
  options.clock = clock.clock();
  auto writer = FileWriter::start(options);
  writer->try_push("before midnight\n");
  ASSERT_TRUE(writer->flush(kWaitLimit));
  clock.set(at(2025, 3, 22, 23, 59, 59, 999));
  writer->try_push("still the 22nd\n");
  ASSERT_TRUE(writer->flush(kWaitLimit));
  clock.set(at(2025, 3, 23, 0, 0, 0));
  writer->try_push("first line of the 23rd\n");
  ASSERT_TRUE(writer->flush(kWaitLimit));
  EXPECT_EQ(writer->current_path(), dir.path() / "tournoi.2025-03-23");
  clock.set(at(2025, 3, 25, 8, 0, 0));  // days without lines leave no file
  writer->try_push("the 25th\n");
  writer->release();
  EXPECT_EQ(read_file(dir.path() / "tournoi.2025-03-22"), "before midnight\nstill the 22nd\n");
  EXPECT_EQ(read_file(dir.path() / "tournoi.2025-03-23"), "first line of the 23rd\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "tournoi.2025-03-24"));
  EXPECT_EQ(read_file(dir.path() / "tournoi.2025-03-25"), "the 25th\n");
}

// Options sets no prefix, so the default "tournoi" names the files. A directory occupying the
// 23rd's name makes that day's file fail to open. Both lines of the 23rd then go to the 22nd's
// file, and the failure is reported a single time on error_output. The next day boundary tries
// again and the 24th's file opens.
TEST(FileWriterTest, ADayWhoseFileCannotBeOpenedKeepsThePreviousFile) {
  test_support::TempDir dir;
  TestClock clock(at(2025, 3, 22, 12, 0, 0));
  std::FILE* errors = std::tmpfile();
  FileWriter::Options options;
  options.directory = dir.path();
  options.clock = clock.clock();
  options.error_output = errors;
  // A directory in the way of the next day's file.
  std::filesystem::create_directory(dir.path() / "tournoi.2025-03-23");
  auto writer = FileWriter::start(options);
  clock.set(at(2025, 3, 23, 0, 0, 1));
  writer->try_push("kept in the 22nd\n");
  ASSERT_TRUE(writer->flush(kWaitLimit));
  clock.set(at(2025, 3, 23, 18, 0, 0));  // not retried before the next day
  writer->try_push("still the 22nd's file\n");
  ASSERT_TRUE(writer->flush(kWaitLimit));
  clock.set(at(2025, 3, 24, 0, 0, 0));
  writer->try_push("the 24th\n");
  writer->release();
  EXPECT_EQ(read_stream(errors), "Couldn't create writer for logs: Is a directory\n");
  std::fclose(errors);
  EXPECT_EQ(read_file(dir.path() / "tournoi.2025-03-22"),
            "kept in the 22nd\nstill the 22nd's file\n");
  EXPECT_EQ(read_file(dir.path() / "tournoi.2025-03-24"), "the 24th\n");
}

// While the writer stands still on a line, new lines queue up to the bounds (lines, then
// bytes), the line it holds counting until it is written; the others are dropped and counted,
// without waiting.
TEST(FileWriterTest, FullQueueDropsNewLinesWithoutWaiting) {
  struct Case {
    std::string name;
    FileWriter::Limits limits;
    std::vector<std::string> pushed;
    std::vector<bool> accepted;
  };
  // 40 and 50 bytes each, newline included, matching the byte arithmetic in the case comments
  // below.
  const std::string forty = std::string(39, 'a') + "\n";
  const std::string fifty = std::string(49, 'b') + "\n";
  const std::vector<Case> cases = {
      // The held line and 3 more make 4 lines.
      {"lines",
       {4, 1 << 20},
       {"queued 0\n", "queued 1\n", "queued 2\n", "dropped 1\n", "dropped 2\n"},
       {true, true, true, false, false}},
      // The held line's 20 bytes, then 40 (60), 50 (110: dropped), 40 (exactly 100), 2 (102).
      {"bytes", {1000, 100}, {forty, fifty, forty, "c\n"}, {true, false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    TestClock clock(at(2025, 3, 22, 12, 0, 0));
    FileWriter::Options options;
    options.directory = dir.path();
    options.clock = clock.clock();
    options.limits = c.limits;
    auto writer = FileWriter::start(options);

    // The gate closes before the push, so the writer that takes this line blocks in its clock call
    // while the line still counts against the limits.
    clock.close_gate();
    ASSERT_TRUE(writer->try_push("taken by the writer\n"));
    ASSERT_TRUE(clock.wait_for_held()) << kNoneHeld;  // the writer holds that line, standing still
    std::string expected = "taken by the writer\n";
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < c.pushed.size(); ++i) {
      EXPECT_EQ(writer->try_push(c.pushed[i]), c.accepted[i]) << "line " << i;
      if (c.accepted[i]) {
        expected += c.pushed[i];
      } else {
        ++dropped;
      }
    }
    // Each refused push counts once: two in each case.
    EXPECT_EQ(writer->dropped(), dropped);
    clock.open_gate();
    ASSERT_TRUE(writer->flush(kWaitLimit));
    EXPECT_TRUE(writer->try_push("room again\n"));  // what was written counts no more
    writer->release();
    EXPECT_EQ(read_file(dir.path() / "tournoi.2025-03-22"), expected + "room again\n");
  }
}

// A write cut short (here by the file-size limit, as by a full disk) leaves half a line in the
// file; once there is room again, the next line starts on a line of its own.
TEST(FileWriterTest, AWriteCutShortDoesNotJoinTheNextLineToIt) {
  // 61 bytes each; under a 100-byte file-size limit, a fits and b keeps only its first 39 bytes.
  test_support::TempDir dir;
  const std::string a = std::string(60, 'a') + "\n";
  const std::string b = std::string(60, 'b') + "\n";
  // The limit applies to the whole process: the writer runs in a child of its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // The hard maximum is kept so the soft limit can later be raised back to it, which needs no
    // privilege.
    const rlim_t unlimited = limit.rlim_max;
    FileWriter::Options options;
    options.directory = dir.path();
    options.clock = [] { return at(2025, 3, 22, 12, 0, 0); };
    auto writer = FileWriter::start(options);
    // The limit is set only after start, so starting the writer is not affected by it.
    limit.rlim_cur = 100;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    // Each exit code names the step that failed, and the parent prints the raw status. _exit ends
    // the child without running the test framework's exit handlers.
    writer->try_push(a);  // 61 bytes: fits
    if (!writer->flush(kWaitLimit)) ::_exit(4);
    writer->try_push(b);  // cut after 39 bytes
    if (!writer->flush(kWaitLimit)) ::_exit(5);
    // With the file already at the limit, none of this line can be written.
    writer->try_push("lost: no room at all\n");
    if (!writer->flush(kWaitLimit)) ::_exit(6);
    limit.rlim_cur = unlimited;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    // The expected file shows a newline added after the 39 bytes of b, because b's own newline was
    // cut.
    writer->try_push("room again\n");
    writer->try_push("and after\n");
    writer->release();
    ::_exit(0);
  }
  int status = 0;
  // The parent polls with WNOHANG; a child still running after the limit is killed and reaped, so
  // no process is left behind before the assertion fails.
  const bool ended =
      test_support::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "awaited the end of the child writing under the file-size limit: still "
                        "running after kWaitLimit";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(dir.path() / "tournoi.2025-03-22"),
            a + std::string(39, 'b') + "\nroom again\nand after\n");
}

// A file that an earlier run left inside a line (a write cut short before it ended) gets its
// next line on a line of its own too.
TEST(FileWriterTest, AFileLeftInsideALineIsContinuedOnANewLine) {
  // The existing file ends without a newline; the writer adds one before its first line and keeps
  // the earlier contents.
  test_support::TempDir dir;
  test_support::write_file(dir / "tournoi.2025-03-22", "whole\nhalf a li");
  FileWriter::Options options;
  options.directory = dir.path();
  options.clock = [] { return at(2025, 3, 22, 12, 0, 0); };
  auto writer = FileWriter::start(options);
  writer->try_push("next\n");
  writer->release();
  EXPECT_EQ(read_file(dir.path() / "tournoi.2025-03-22"), "whole\nhalf a li\nnext\n");
}

// limits.count = 2 lets two lines be held. With the writer frozen on "held" and "a" queued,
// release finds no room for its finish request, gives up after 100 ms and reports this on
// standard_output.
TEST(FileWriterTest, ReleaseReportsAFinishRequestThatFindsNoRoom) {
  test_support::TempDir dir;
  TestClock clock(at(2025, 3, 22, 12, 0, 0));
  std::FILE* out = std::tmpfile();
  FileWriter::Options options;
  options.directory = dir.path();
  options.clock = clock.clock();
  options.limits.count = 2;
  options.standard_output = out;
  auto writer = FileWriter::start(options);
  clock.close_gate();
  writer->try_push("held\n");
  ASSERT_TRUE(clock.wait_for_held()) << kNoneHeld;
  writer->try_push("a\n");  // the held line and this one fill the queue
  writer->release();        // gives up after 100 ms without room
  EXPECT_EQ(read_stream(out),
            "Failed to send shutdown signal to logging worker. Error: the queue stayed full for "
            "100 ms\n");
  std::fclose(out);
  // Opening the gate lets the frozen writer thread return from its clock call.
  clock.open_gate();
}

// The configured directory is a regular file, so start cannot open the day's file and throws
// SetupError; only the message's prefix is checked, because the rest of the message is not fixed
// by the test.
TEST(FileWriterTest, StartFailsWhenTheDaysFileCannotBeOpened) {
  test_support::TempDir dir;
  std::ofstream(dir.path() / "not_a_directory") << "x";
  FileWriter::Options options;
  options.directory = dir.path() / "not_a_directory";
  try {
    FileWriter::start(options);
    ADD_FAILURE() << "started";
  } catch (const logging::SetupError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("initializing rolling file appender failed: "))
        << e.what();
  }
}

// Four threads each emit 1000 events through a pipeline whose FileLayer feeds this writer; the
// fixed time names the file after 2025-03-22.
TEST(FileWriterTest, FileLayerWritesPlainLinesInOrderFromManyThreads) {
  test_support::TempDir dir;
  FileWriter::Options options;
  options.directory = dir.path();
  options.clock = [] { return logging_test::fixed_time(); };
  auto writer = FileWriter::start(options);
  logging::Pipeline pipeline;
  pipeline.filter = logging::Filter::parse("korvane=info");
  pipeline.layers.push_back(std::make_shared<logging::FileLayer>(writer));
  pipeline.clock = options.clock;
  logging::install(std::move(pipeline));
  test_support::Threads threads("the 4 logging threads");
  for (int t = 0; t < 4; ++t) {
    threads.start([t] {
      for (int i = 0; i < 1000; ++i) KV_INFO("korvane::t", "n", {{"t", t}, {"i", i}});
    });
  }
  threads.join();
  // The pipeline is removed before the writer is released, and release comes before reading, so
  // every accepted line is in the file.
  logging::uninstall();
  writer->release();
  const std::string all = read_file(dir.path() / "tournoi.2025-03-22");
  // The file layer writes the plain form, with no escape bytes.
  EXPECT_EQ(all.find('\x1b'), std::string::npos);
  std::vector<int> next(4, 0);
  std::istringstream in(all);
  std::string line;
  std::size_t count = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    // sscanf returns how many fields it converted, so 2 means both t and i were read; whitespace
    // in the format matches any run of spaces, so the double space before INFO is not checked
    // strictly.
    ASSERT_EQ(std::sscanf(line.c_str(), "2025-03-22T12:34:56.789012Z  INFO korvane::t: n t=%d i=%d",
                          &t, &i),
              2)
        << line;
    EXPECT_EQ(i, next[t]++);  // each thread's lines keep their order
    ++count;
  }
  // 4 × 1000: no line was dropped or split.
  EXPECT_EQ(count, 4000u);
}

}  // namespace
