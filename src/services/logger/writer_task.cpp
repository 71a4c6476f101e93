/*
 * Drains the log-entry channel into table `logs` on a detached thread. store_entries waits for one
 * entry, then adds what is already queued to form a batch bounded by kLogChannelCapacity entries
 * and kBatchBytes bytes. It hands the batch to the store callback, and if that fails it writes one
 * error line per entry. Entries the full channel dropped are counted after each batch and warned
 * about at most once per interval. spawn_db_writer_task marks the task as running before the
 * thread exists.
 */
#include "services/logger/writer_task.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/repository/log.hpp"
#include "db/unit_of_work.hpp"
#include "logging/logging.hpp"
#include "models/app_error.hpp"
#include "services/logger/db_layer.hpp"
#include "services/logger/error_line.hpp"
#include "sql/error.hpp"
#include "sql/pool.hpp"

namespace services::logger {

namespace {

constexpr std::string_view kTarget = "korvane::services::logger";
constexpr std::chrono::seconds kReportInterval{1};

// Counts the entries the full channel dropped and says so at most once a second.
class DropReport {
 public:
  using Clock = std::chrono::steady_clock;

  void add(std::size_t dropped) { unreported_ += dropped; }
  bool pending() const { return unreported_ > 0; }
  // When the next line may be written.
  Clock::time_point due() const {
    // Before any report this is the epoch, so the first drops are reported at once; after that,
    // one interval past the last report.
    return reported_ ? last_ + kReportInterval : Clock::time_point{};
  }

  void report_if_due() {
    if (pending() && Clock::now() >= due()) report();
  }
  // Ignores the interval, which lets the final call after the loop report whatever count is left.
  void report() {
    if (!pending()) return;
    // On the writer's thread: the database layer leaves it out of table `logs`.
    KV_WARN(kTarget, fmt::format(fmt::runtime(kDroppedEntriesMessage), unreported_));
    unreported_ = 0;
    reported_ = true;
    last_ = Clock::now();
  }

 private:
  std::size_t unreported_ = 0;
  bool reported_ = false;
  Clock::time_point last_{};
};

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const models::AppError& e) {
    return e.display();
  } catch (const sql::Error& e) {
    return models::AppError::database(e.what()).display();
  } catch (const std::exception& e) {
    return models::AppError::internal(e.what()).display();
  } catch (...) {
    return models::AppError::internal("unknown error").display();
  }
}

}  // namespace

void store_entries(LogReceiver& receiver, const StoreBatch& store) {
  const StoringEntries storing;
  std::vector<LogEntry> batch;
  batch.reserve(kLogChannelCapacity);
  DropReport report;
  // The entry that would have taken the last batch past kBatchBytes: the next batch's first.
  std::optional<LogEntry> carried;
  for (;;) {
    // A carried entry is taken before anything new, so it keeps its place in the order and is
    // never lost between batches.
    std::optional<LogEntry> first = std::exchange(carried, std::nullopt);
    // While drops are pending, the wait ends at due() so the warning can go out even when no entry
    // arrives; otherwise it blocks.
    if (!first) first = report.pending() ? receiver.recv_until(report.due()) : receiver.recv();
    // An empty result means either a timeout or a closed channel; only a closed and empty channel
    // ends the loop.
    if (!first) {
      if (receiver.finished()) break;
      report.add(receiver.take_dropped());
      report.report_if_due();
      continue;
    }
    // The first entry is always taken even if it alone exceeds kBatchBytes; the limit applies only
    // to the entries added after it.
    std::size_t bytes = entry_bytes(*first);
    batch.push_back(std::move(*first));
    while (batch.size() < kLogChannelCapacity) {
      auto next = receiver.try_recv();
      if (!next) break;
      const std::size_t size = entry_bytes(*next);
      // Example: with 900 bytes batched and a limit of 1000, a 200-byte entry is carried over to
      // start the next batch.
      if (bytes + size > kBatchBytes) {
        carried = std::move(next);
        break;
      }
      bytes += size;
      batch.push_back(std::move(*next));
    }
    std::exception_ptr failure;
    // Any exception from store is caught, so a database error never ends the task, and the batch
    // is still released and cleared.
    try {
      store(batch);
    } catch (...) {
      failure = std::current_exception();
    }
    receiver.release(batch);
    if (failure) {
      const std::string line = fmt::format(
          "WARN [logger::db_writer_task] Erreur écriture log en BD : {}\n", failure_text(failure));
      // One line per entry, so the error output shows how many entries missed the table.
      for (std::size_t i = 0; i < batch.size(); ++i) detail::write_error_line(line);
    }
    batch.clear();
    report.add(receiver.take_dropped());
    report.report_if_due();
  }
  // After closing, drops since the last batch are reported without waiting for the interval.
  report.add(receiver.take_dropped());
  report.report();
}

void db_writer_task(LogReceiver receiver, std::shared_ptr<sql::Pool> pool) {
  // Each batch goes through one db::write call; an exception escaping it reaches store_entries,
  // which reports it for every entry of the batch.
  store_entries(receiver, [&pool](std::span<const LogEntry> entries) {
    // One write turn of the pool for the whole batch: BEGIN IMMEDIATE ... COMMIT.
    db::write(*pool, [entries](sql::Connection& connection) {
      for (const LogEntry& entry : entries) {
        db::repository::log::inserer(connection, entry.timestamp, entry.level, entry.module,
                                     entry.message);
      }
    });
  });
}

void spawn_db_writer_task(LogReceiver receiver, std::shared_ptr<sql::Pool> pool) {
  const std::shared_ptr<detail::Channel> channel = detail::channel_of(receiver);
  // Set before the thread starts, so a guard release that comes first still waits for the task.
  detail::set_task_running(*channel, true);
  try {
    std::thread([rx = std::move(receiver), pool = std::move(pool), channel]() mutable {
      db_writer_task(std::move(rx), std::move(pool));
      // Cleared once db_writer_task has returned, which is the condition the guard's bounded wait
      // checks.
      detail::set_task_running(*channel, false);
    }).detach();
  } catch (...) {
    // A thread that was never created would never clear the flag, so it is cleared here before
    // rethrowing.
    detail::set_task_running(*channel, false);
    throw;
  }
}

}  // namespace services::logger
