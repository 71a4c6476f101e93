#include "sql/pool.hpp"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sql/errors.hpp"

namespace sql {

using Clock = std::chrono::steady_clock;

// One caller waiting for a connection. The pool fills it in under its lock, in the order of the
// queue: either an idle connection, or the right to open a new one.
struct Pool::Waiter {
  std::condition_variable cv;
  std::unique_ptr<Connection> conn;
  Clock::time_point created;
  bool may_open = false;
  bool closed = false;
  bool done() const { return conn != nullptr || may_open || closed; }
};

// ---- Handle ----------------------------------------------------------------------------------

Pool::Handle::Handle(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn,
                     Clock::time_point created, bool writer)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created), writer_(writer) {}

Pool::Handle::Handle(Handle&& other) noexcept
    : pool_(std::move(other.pool_)),
      conn_(std::move(other.conn_)),
      created_(other.created_),
      writer_(other.writer_) {}

Pool::Handle& Pool::Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    created_ = other.created_;
    writer_ = other.writer_;
  }
  return *this;
}

Pool::Handle::~Handle() {
  release();
}

void Pool::Handle::release() noexcept {
  if (pool_ && conn_) {
    // A borrower that leaves a transaction open (an exception between BEGIN and COMMIT without
    // a Transaction guard) must not hand its half-done work to the next one.
    if (conn_->in_transaction()) {
      try {
        conn_->execute("ROLLBACK");
      } catch (...) {
        conn_.reset();
      }
    }
    if (writer_) {
      pool_->give_back_writer(std::move(conn_), created_);
    } else {
      pool_->give_back(std::move(conn_), created_);
    }
  }
  pool_.reset();
  conn_.reset();
}

// ---- Pool ------------------------------------------------------------------------------------

Pool::Pool(Factory factory, PoolOptions options)
    : factory_(std::move(factory)),
      options_(options),
      checkpointer_([this] { return factory_(); }, write_gate_, options_.checkpoint_pages,
                    [this] { request_checkpoint(); }) {
  options_.max_connections = std::max<std::size_t>(options_.max_connections, 1);
  options_.min_connections = std::min(options_.min_connections, options_.max_connections);
}

std::shared_ptr<Pool> Pool::open(Factory factory, PoolOptions options) {
  std::shared_ptr<Pool> pool(new Pool(std::move(factory), options));
  {
    // The minimum is opened now, so that a database that cannot be opened fails the start.
    std::vector<Idle> opened;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < pool->options_.min_connections; ++i) {
      opened.push_back(Idle{pool->open_connection(), now, now});
    }
    std::lock_guard lock(pool->mutex_);
    for (auto& idle : opened) pool->idle_.push_back(std::move(idle));
    pool->open_ = pool->idle_.size();
  }
  if (pool->options_.reserve_writer) {
    // The writer's connection is opened with the others, set up as they are.
    pool->writer_ = pool->open_connection();
    pool->writer_created_ = Clock::now();
  }
  // Then one connection is borrowed and checked, as any later borrower would.
  pool->acquire();
  pool->upkeep_ = std::thread([raw = pool.get()] { raw->upkeep_loop(); });
  return pool;
}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    closed_ = true;
  }
  upkeep_cv_.notify_all();
  if (upkeep_.joinable()) upkeep_.join();
  // Closed while every member is still there: their commit hooks point at the checkpointer.
  idle_.clear();
  writer_.reset();
  checkpointer_.close();
}

std::unique_ptr<Connection> Pool::open_connection() {
  auto conn = std::make_unique<Connection>(factory_());
  checkpointer_.watch(*conn);
  return conn;
}

void Pool::request_checkpoint() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || checkpoint_wanted_) return;
    checkpoint_wanted_ = true;
  }
  upkeep_cv_.notify_all();
}

void Pool::checkpoint() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      // A closed pool opens no connection any more, the checkpoint's own included.
      checkpointer_.close();
      return;
    }
  }
  checkpointer_.run();
}

bool Pool::expired(Clock::time_point created, Clock::time_point now) const {
  return options_.max_lifetime.count() > 0 && now - created >= options_.max_lifetime;
}

Pool::Handle Pool::acquire() {
  const auto deadline = Clock::now() + options_.acquire_timeout;
  for (;;) {
    std::unique_ptr<Connection> conn;
    Clock::time_point created{};
    bool may_open = false;
    {
      std::unique_lock lock(mutex_);
      if (closed_) throw pool_closed();
      if (waiters_.empty() && !idle_.empty()) {
        // The most recently used connection first: the others may then age out as idle.
        conn = std::move(idle_.back().conn);
        created = idle_.back().created;
        idle_.pop_back();
      } else if (waiters_.empty() && open_ < options_.max_connections) {
        ++open_;
        may_open = true;
      } else {
        Waiter waiter;
        waiters_.push_back(&waiter);
        const bool served = waiter.cv.wait_until(lock, deadline, [&] { return waiter.done(); });
        if (!served) {
          waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
          throw pool_timed_out();
        }
        if (waiter.closed) throw pool_closed();
        conn = std::move(waiter.conn);
        created = waiter.created;
        may_open = waiter.may_open;
      }
    }

    if (may_open) {
      try {
        auto opened = open_connection();
        return Handle(shared_from_this(), std::move(opened), Clock::now());
      } catch (...) {
        std::lock_guard lock(mutex_);
        --open_;
        serve_waiters_locked();
        throw;
      }
    }

    if (!options_.test_before_acquire || conn->is_alive()) {
      return Handle(shared_from_this(), std::move(conn), created);
    }
    // A dead connection is dropped and the search starts again within the same deadline.
    conn.reset();
    std::lock_guard lock(mutex_);
    --open_;
    serve_waiters_locked();
    if (Clock::now() >= deadline) throw pool_timed_out();
  }
}

Pool::Handle Pool::acquire_writer() {
  if (!write_gate_.held_by_this_thread()) {
    throw std::logic_error("the writer's connection is for the holder of the write turn");
  }
  if (!options_.reserve_writer) return acquire();
  std::unique_ptr<Connection> conn;
  Clock::time_point created{};
  {
    std::lock_guard lock(writer_mutex_);
    if (writer_closed_) throw pool_closed();
    conn = std::move(writer_);
    created = writer_created_;
  }
  const auto now = Clock::now();
  if (!conn || expired(created, now)) {
    conn.reset();
    conn = open_connection();
    created = now;
  }
  return Handle(shared_from_this(), std::move(conn), created, true);
}

void Pool::give_back_writer(std::unique_ptr<Connection> conn, Clock::time_point created) {
  std::unique_ptr<Connection> to_close;
  {
    std::lock_guard lock(writer_mutex_);
    if (writer_closed_) {
      to_close = std::move(conn);
    } else {
      writer_ = std::move(conn);
      writer_created_ = created;
    }
  }
}

void Pool::give_back(std::unique_ptr<Connection> conn, Clock::time_point created) {
  std::unique_ptr<Connection> to_close;
  {
    std::lock_guard lock(mutex_);
    if (!conn || closed_ || expired(created, Clock::now())) {
      to_close = std::move(conn);
      --open_;
    } else if (!waiters_.empty()) {
      Waiter* first = waiters_.front();
      waiters_.pop_front();
      first->conn = std::move(conn);
      first->created = created;
      first->cv.notify_one();
    } else {
      idle_.push_back(Idle{std::move(conn), created, Clock::now()});
    }
    serve_waiters_locked();
  }
  // Closing (and checkpointing) happens outside the lock.
  to_close.reset();
}

void Pool::serve_waiters_locked() {
  // `open_` counts the idle, the borrowed and those being opened, within the maximum.
  assert(open_ >= idle_.size() && open_ <= options_.max_connections);
  while (!waiters_.empty()) {
    Waiter* first = waiters_.front();
    if (closed_) {
      first->closed = true;
    } else if (!idle_.empty()) {
      first->conn = std::move(idle_.back().conn);
      first->created = idle_.back().created;
      idle_.pop_back();
    } else if (open_ < options_.max_connections) {
      ++open_;
      first->may_open = true;
    } else {
      break;
    }
    waiters_.pop_front();
    first->cv.notify_one();
  }
  // Nobody waits while a connection could be handed out or opened.
  assert(waiters_.empty() || (idle_.empty() && open_ == options_.max_connections));
}

void Pool::close() {
  std::deque<Idle> to_close;
  std::unique_ptr<Connection> writer;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    open_ -= idle_.size();
    to_close.swap(idle_);
    serve_waiters_locked();
  }
  {
    std::lock_guard lock(writer_mutex_);
    writer_closed_ = true;
    writer = std::move(writer_);
  }
}

bool Pool::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t Pool::size() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::size_t Pool::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

std::uint64_t Pool::upkeep_passes() const {
  std::lock_guard lock(mutex_);
  return upkeep_passes_;
}

void Pool::upkeep_loop() {
  std::unique_lock lock(mutex_);
  auto next_upkeep = Clock::now() + options_.upkeep_interval;
  while (!stopping_) {
    upkeep_cv_.wait_until(lock, next_upkeep, [&] { return stopping_ || checkpoint_wanted_; });
    if (stopping_) continue;
    if (checkpoint_wanted_) {
      checkpoint_wanted_ = false;
      lock.unlock();
      checkpoint();
      lock.lock();
      if (Clock::now() < next_upkeep) continue;
    }
    next_upkeep = Clock::now() + options_.upkeep_interval;
    if (closed_) continue;

    // Close what has been idle too long or lived too long, keeping the minimum open.
    std::vector<std::unique_ptr<Connection>> to_close;
    const auto now = Clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      const bool too_old = expired(it->created, now);
      const bool too_idle = options_.idle_timeout.count() > 0 &&
                            now - it->idle_since >= options_.idle_timeout &&
                            open_ > options_.min_connections;
      if (too_old || too_idle) {
        to_close.push_back(std::move(it->conn));
        it = idle_.erase(it);
        --open_;
      } else {
        ++it;
      }
    }

    // Top up to the minimum; a failure to open is left for the next borrower to report.
    std::size_t missing = open_ < options_.min_connections ? options_.min_connections - open_ : 0;
    open_ += missing;
    lock.unlock();
    to_close.clear();
    std::vector<Idle> opened;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < missing; ++i) {
      try {
        const auto at = Clock::now();
        opened.push_back(Idle{open_connection(), at, at});
      } catch (...) {
        ++failed;
      }
    }
    lock.lock();
    open_ -= failed;
    for (auto& idle : opened) idle_.push_back(std::move(idle));
    serve_waiters_locked();
    ++upkeep_passes_;
  }
}

}  // namespace sql
