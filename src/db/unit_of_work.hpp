#pragma once

// The one way a request reaches the database: one unit of work, opened once by the API layer,
// whose connection is handed down to services and repositories (they take sql::Connection& and
// never open one of their own, so nothing nests).
//
// read(pool, work):  one consistent snapshot; every statement of `work` sees the same state.
//                    A statement that writes is refused (std::logic_error).
// write(pool, work, then): the pool's write turn, BEGIN IMMEDIATE, `work`, COMMIT; any
//                    exception before the COMMIT has succeeded rolls everything back and leaves
//                    the call. Inside the turn the change takes its place in the order of the
//                    commits; once the turn has passed to the next writer, `then(result)`
//                    (`then()` for a work without result) runs on the calling thread and gives
//                    what the change says (a callable: its log line, its events), which runs
//                    in the order of the commits through the announcements' hand-off
//                    (db/ordered_hand_off.hpp): maybe at once, maybe later on the thread of an
//                    earlier change, after this call has returned; so it holds copies, never
//                    references. Wherever it runs, its log lines carry the log spans of the
//                    thread that called write (its request's). Whatever can be made ready
//                    outside that order (the text of an event) is best made by `then`, which
//                    runs side by side with other writers. Neither may touch the database. The
//                    change is stored by then: a failure of either is logged and the result
//                    returned all the same, since answering an error for a stored change would
//                    have a client apply it twice.
// write(pool, work): the same with nothing to announce (the log writer's batches): it takes no
//                    place in the order of announcements.
//
// Opening a unit of work on a thread that already has one open is a programming error, refused
// at once with std::logic_error rather than waiting for a turn or a connection the thread itself
// holds. Failures of the SQL layer leave as sql::Error; the handler frame gives them their
// answer.

#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "db/ordered_hand_off.hpp"
#include "logging/span_context.hpp"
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

// The order in which stored changes are announced. One for the process: each number is taken
// inside the write turn of its database, so the changes of one database come out in the order
// of its commits (databases opened side by side, in tests, share the sequence). A thread runs
// announcements only inside a unit of work of its own: none of them can open one.
OrderedHandOff& announcements() noexcept;

}  // namespace detail

// Runs one announcement of a stored change (a log line, an event): whatever it throws is logged
// as a failed announcement, never passed on. write() runs its `then`, and what that gives, so;
// what says several things runs each so, and one failing does not silence the others.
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

namespace detail {

// `say()` gives what to announce; handed in at `place`, or the place is given up when it fails.
// It runs inside the log spans of this thread (the request's), whichever thread runs it.
template <class Say>
void hand_in(OrderedHandOff::Ticket& place, Say&& say) noexcept {
  announce([&] {
    place.hand_in([context = logging::SpanContext::current(), said = OrderedHandOff::Work(say())] {
      const auto entered = context.enter();
      if (said) announce(said);
    });
  });
}

}  // namespace detail

namespace detail {

// `work` in the write turn, then COMMIT; the change's place in the order of announcements,
// taken before the COMMIT so that failing to take it stores nothing. A place whose owner fails
// later is given up when it goes, never left holding up the others.
template <class Work>
OrderedHandOff::Ticket commit_in_order(sql::Pool& pool, Work&& work) {
  sql::Transaction transaction(pool);
  work(transaction.connection());
  OrderedHandOff::Ticket place = announcements().take();
  transaction.commit();
  return place;
}

}  // namespace detail

template <class F, class Then>
auto write(sql::Pool& pool, F&& work, Then&& then) -> std::invoke_result_t<F&, sql::Connection&> {
  using Result = std::invoke_result_t<F&, sql::Connection&>;
  detail::UnitScope scope;
  if constexpr (std::is_void_v<Result>) {
    OrderedHandOff::Ticket place = detail::commit_in_order(pool, work);
    detail::hand_in(place, [&] { return then(); });
  } else {
    std::optional<Result> result;
    OrderedHandOff::Ticket place =
        detail::commit_in_order(pool, [&](sql::Connection& c) { result.emplace(work(c)); });
    detail::hand_in(place, [&] { return then(*result); });
    return std::move(*result);
  }
}

template <class F>
auto write(sql::Pool& pool, F&& work) -> std::invoke_result_t<F&, sql::Connection&> {
  detail::UnitScope scope;
  sql::Transaction transaction(pool);
  if constexpr (std::is_void_v<std::invoke_result_t<F&, sql::Connection&>>) {
    work(transaction.connection());
    transaction.commit();
  } else {
    auto result = work(transaction.connection());
    transaction.commit();
    return result;
  }
}

}  // namespace db
