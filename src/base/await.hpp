#pragma once
// The completion token of every awaited operation whose failure the caller
// handles itself: the awaitable ends with (error_code, results...) as a
// tuple instead of throwing.
//
//   auto [ec, n] = co_await socket.async_read_some(buf, zazu_base::use_tuple);
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zazu_base {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace zazu_base
