#pragma once
// The completion token of every awaited operation whose failure the caller
// handles itself: the awaitable ends with (error_code, results...) as a
// tuple instead of throwing.
//
//   auto [ec, n] = co_await socket.async_read_some(buf, zazu_base::use_tuple);
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace zazu_base {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Runs `body` on a strand of its own and waits for it. A race of awaitables
// (`a || b`) starts each branch on the executor of the coroutine awaiting it;
// on a pool of threads the branch that loses may still be starting on one
// thread while another cancels it, and that cancellation is lost: the race
// then waits until the loser ends by itself (a timer's whole time, or never).
// On a strand the branches and their cancellation take turns. Every race
// awaited on the daemon's pool of threads goes through here.
//
//   auto race = (reply() || timer.async_wait(use_tuple));
//   auto r = co_await zazu_base::on_strand(std::move(race));
template <typename T>
boost::asio::awaitable<T> on_strand(boost::asio::awaitable<T> body) {
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::co_spawn(boost::asio::make_strand(ex), std::move(body), boost::asio::use_awaitable);
}

}  // namespace zazu_base
