#pragma once

// Awaiting work on the blocking pool from a coroutine. For the sources of http/ only (Asio).

#include <exception>
#include <memory>
#include <type_traits>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/blocking_pool.hpp"

namespace http {

// Runs `f` on the blocking pool, in `lane`, and resumes the awaiting coroutine on its own
// executor with the result. The work is never abandoned: if the client leaves meanwhile, `f`
// still runs to its end and only the answer is lost.
//
// Callers name the function object and pass it by reference: g++ 12 may destroy twice a
// temporary with a destructor that lives inside a co_await expression.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(
    BlockingPool& pool, const F& f, BlockingPool::Lane lane = BlockingPool::Lane::Read) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
      [&pool, lane](auto handler, F fn) {
        auto executor = asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        pool.submit(
            [shared, fn = std::move(fn), executor]() mutable {
              std::exception_ptr error;
              R result{};
              try {
                result = fn();
              } catch (...) {
                error = std::current_exception();
              }
              asio::post(executor, [shared, error, result = std::move(result)]() mutable {
                (*shared)(error, std::move(result));
              });
            },
            lane);
      },
      asio::use_awaitable, F(f));
}

}  // namespace http
