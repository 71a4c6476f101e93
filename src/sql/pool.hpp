#pragma once

// A pool of SQLite connections, shared by every thread of the process.
//
// acquire() blocks the calling thread until a connection is free (or a new one may be opened),
// serving waiters in the order in which they began to wait, for at most the acquire timeout.
// The returned handle gives the connection back when it is destroyed. Handlers run on a
// blocking thread pool, so waiting here never stalls the network threads.
//
// An upkeep thread closes idle and worn-out connections, tops up the minimum and runs the WAL
// checkpoints that commits ask for (sql/checkpointer.hpp).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "sql/checkpointer.hpp"
#include "sql/connection.hpp"
#include "sql/write_gate.hpp"

namespace sql {

struct PoolOptions {
  std::size_t max_connections = 10;
  std::size_t min_connections = 1;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  // Zero disables the limit: an idle connection is then never closed for idleness.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
  // Zero disables the limit: a connection is then never closed for its age.
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
  // Check that an idle connection still answers before handing it out.
  bool test_before_acquire = true;
  // How often the upkeep closes idle and worn-out connections and tops up the minimum.
  std::chrono::milliseconds upkeep_interval = std::chrono::seconds(30);
  // One more connection, kept apart for the holder of the write turn: the one writer at a time
  // then never queues behind readers for a connection while every other writer waits for it.
  // Not for an in-memory database, where each connection would see a database of its own.
  bool reserve_writer = false;
  // In WAL mode, once a commit leaves at least this many pages in the log, the upkeep thread
  // copies them into the database (a passive checkpoint, on a connection of its own), instead
  // of the committing writer doing it before it can answer. Zero leaves it to SQLite.
  int checkpoint_pages = 0;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens connections on demand (called without the pool's lock held). Throws sql::Error.
  using Factory = std::function<Connection()>;

  // A borrowed connection; it goes back to the pool when the handle is destroyed (or closed
  // when it has outlived the lifetime limit or the pool has been closed meanwhile).
  class Handle {
   public:
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    Connection& operator*() const noexcept { return *conn_; }
    Connection* operator->() const noexcept { return conn_.get(); }
    Connection& connection() const noexcept { return *conn_; }
    Pool& pool() const noexcept { return *pool_; }

   private:
    friend class Pool;
    Handle(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn,
           std::chrono::steady_clock::time_point created, bool writer = false);
    void release() noexcept;

    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
    std::chrono::steady_clock::time_point created_;
    bool writer_ = false;  // the connection kept for the write turn
  };

  // Builds the pool and opens its minimum of connections, the first one checked for life
  // before the call returns. Throws sql::Error; nothing stays open on failure.
  static std::shared_ptr<Pool> open(Factory factory, PoolOptions options = {});

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  // Borrows a connection. Throws sql::Error: "pool timed out while waiting for an open
  // connection" after the acquire timeout, "attempted to acquire a connection on a closed
  // pool" once close() has run, or the factory's error when a new connection fails to open.
  Handle acquire();

  // The connection for the write turn, which the calling thread must hold (std::logic_error
  // otherwise): the one kept apart with `reserve_writer` (opened with the pool, and again when
  // worn out), else a connection borrowed as acquire() does.
  Handle acquire_writer();

  // Refuses further borrowers, wakes those that wait and closes the idle connections; borrowed
  // ones are closed as they come back.
  void close();
  bool is_closed() const;

  // Open connections (idle and borrowed, the writer's kept apart not counted) and idle ones.
  std::size_t size() const;
  std::size_t idle_count() const;
  // Callers currently waiting for a connection.
  std::size_t waiting() const;
  // Upkeep passes run so far (a test sees the upkeep at work).
  std::uint64_t upkeep_passes() const;

  const PoolOptions& options() const noexcept { return options_; }

  // The turn that write transactions on this pool's database take (sql::Transaction does).
  WriteGate& write_gate() noexcept { return write_gate_; }

 private:
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point idle_since;
  };
  struct Waiter;

  Pool(Factory factory, PoolOptions options);
  void give_back(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point created);
  void give_back_writer(std::unique_ptr<Connection> conn,
                        std::chrono::steady_clock::time_point created);
  void serve_waiters_locked();
  void upkeep_loop();
  // A new connection from the factory, its commits watched by the checkpointer.
  std::unique_ptr<Connection> open_connection();
  // From a commit: wakes the upkeep thread for a checkpoint.
  void request_checkpoint();
  // On the upkeep thread.
  void checkpoint() noexcept;
  bool expired(std::chrono::steady_clock::time_point created,
               std::chrono::steady_clock::time_point now) const;

  Factory factory_;
  PoolOptions options_;

  mutable std::mutex mutex_;
  std::deque<Idle> idle_;
  std::deque<Waiter*> waiters_;
  std::size_t open_ = 0;  // idle + borrowed + being opened
  bool closed_ = false;
  std::uint64_t upkeep_passes_ = 0;
  WriteGate write_gate_;

  // The writer's connection while nobody uses it; its own lock, so that the writer never
  // contends with readers for the pool's.
  std::mutex writer_mutex_;
  std::unique_ptr<Connection> writer_;
  std::chrono::steady_clock::time_point writer_created_;
  bool writer_closed_ = false;

  std::condition_variable upkeep_cv_;
  bool stopping_ = false;
  bool checkpoint_wanted_ = false;
  Checkpointer checkpointer_;  // run by the upkeep thread only
  std::thread upkeep_;
};

}  // namespace sql
