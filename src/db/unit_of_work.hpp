#pragma once

// The one way a request reaches the database: one unit of work, opened once by the API layer,
// whose connection is handed down to services and repositories (they take sql::Connection& and
// never open one of their own, so nothing nests).
//
// read(pool, work):  one consistent snapshot; every statement of `work` sees the same state.
//                    A statement that writes is refused (std::logic_error).
// write(pool, work, then): the pool's write turn, BEGIN IMMEDIATE, `work`, COMMIT; any
//                    exception before the COMMIT has succeeded rolls everything back and leaves
//                    the call. Then `then(result)` (`then()` for a work without result) runs
//                    before the turn passes to the next writer, so that what it announces (a log
//                    line, an event) goes out in the order of the commits. It must not touch the
//                    database. The change is stored by then: a failure of `then` is logged and
//                    the result returned all the same, since answering an error for a stored
//                    change would have a client apply it twice.
// write(pool, work): the same with nothing to announce (the log writer's batches).
//
// Opening a unit of work on a thread that already has one open is a programming error, refused
// at once with std::logic_error rather than waiting for a turn or a connection the thread itself
// holds. Failures of the SQL layer leave as sql::Error; the handler frame gives them their
// answer.

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

#include "sql/pool.hpp"
#include "sql/transaction.hpp"

namespace db {

namespace detail {

// Marks the calling thread as inside a unit of work while it lives.
class UnitScope {
 public:
  UnitScope();
  UnitScope(const UnitScope&) = delete;
  UnitScope& operator=(const UnitScope&) = delete;
  ~UnitScope();
};

// Logs that what follows a commit failed (ERROR): the change itself stays stored.
void announcement_failed(std::string_view what) noexcept;

}  // namespace detail

// Runs one announcement of a stored change (a log line, an event): whatever it throws is logged
// as a failed announcement, never passed on. write() runs its `then` so; a `then` that says
// several things runs each so, and one failing does not silence the others.
template <class A>
void announce(A&& announcement) noexcept {
  try {
    announcement();
  } catch (const std::exception& e) {
    detail::announcement_failed(e.what());
  } catch (...) {
    detail::announcement_failed("exception inconnue");
  }
}

// True while the calling thread is inside a unit of work.
bool in_unit_of_work() noexcept;

template <class F>
auto read(sql::Pool& pool, F&& work) -> std::invoke_result_t<F&, sql::Connection&> {
  detail::UnitScope scope;
  sql::Snapshot snapshot(pool);
  return work(snapshot.connection());
}

template <class F, class Then>
auto write(sql::Pool& pool, F&& work, Then&& then) -> std::invoke_result_t<F&, sql::Connection&> {
  detail::UnitScope scope;
  sql::Transaction transaction(pool);
  if constexpr (std::is_void_v<std::invoke_result_t<F&, sql::Connection&>>) {
    work(transaction.connection());
    transaction.commit();
    announce([&] { then(); });
  } else {
    auto result = work(transaction.connection());
    transaction.commit();
    announce([&] { then(std::as_const(result)); });
    return result;
  }
}

template <class F>
auto write(sql::Pool& pool, F&& work) -> std::invoke_result_t<F&, sql::Connection&> {
  return write(pool, std::forward<F>(work), [](const auto&...) {});
}

}  // namespace db
