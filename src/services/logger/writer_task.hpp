#pragma once

// The task that stores the log-entry channel's entries into table `logs`.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "services/logger/entry_queue.hpp"

namespace sql {
class Pool;
}

namespace services::logger {

// The writer's line about entries the full channel dropped, at most once a second, on the
// console and in the file but never in table `logs`.
inline constexpr std::string_view kDroppedEntriesMessage =
    "{} entrée(s) de journal perdue(s) : file d'attente de la base pleine";

// A stored batch ends at kLogChannelCapacity entries, or before the entry that would take it
// past this many bytes (entry_bytes; a longer entry alone makes a batch of one). A batch holds
// the database's one write turn while it is stored: 4 MiB of rows are written in tens of
// milliseconds, so a change from the API waits no longer than that behind a burst of long
// entries.
inline constexpr std::size_t kBatchBytes = std::size_t{4} << 20;

// Stores the entries with db::repository::log::inserer, in order, until the channel closes:
// what is waiting is taken in batches (kLogChannelCapacity entries, kBatchBytes) and each is
// stored in one write transaction. Its own failures go to the error output, never back into
// the pipeline.
void db_writer_task(LogReceiver receiver, std::shared_ptr<sql::Pool> pool);

// Stores a batch of entries, all or none; throws on failure.
using StoreBatch = std::function<void(std::span<const LogEntry>)>;

// The loop of db_writer_task with the way of storing a batch given. A failure (thrown AppError,
// sql::Error or other exception) becomes one line per entry of the batch on the error output.
// Each batch is released from the channel's bounds once `store` has returned or thrown.
// Entries the full channel dropped are reported with kDroppedEntriesMessage, at most once a
// second, and once more when the channel ends if some are still unreported.
void store_entries(LogReceiver& receiver, const StoreBatch& store);

// Runs db_writer_task on a thread of its own, which LogGuard::release ends.
void spawn_db_writer_task(LogReceiver receiver, std::shared_ptr<sql::Pool> pool);

}  // namespace services::logger
