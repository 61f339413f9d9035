#pragma once
// The line reader on an Asio stream (Unix-domain sockets of both sides).
// Include only in .cpp files that already use Asio.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <expected>
#include <optional>

#include "base/await.hpp"
#include "proto/line_reader.hpp"

namespace zazu_proto {

// Reads once from `s` into `r`: waits for at least one byte; at the end of
// the stream the reader is told that no more bytes come. Returns the
// stream's error, if any.
template <class Stream>
boost::asio::awaitable<boost::system::error_code> read_some_into(Stream& s, LineReader& r) {
  auto room = r.prepare();
  auto [ec, n] = co_await s.async_read_some(boost::asio::buffer(room.data(), room.size()),
                                            zazu_base::use_tuple);
  r.commit(n);
  if (ec == boost::asio::error::eof) {
    r.finish();
    ec = {};
  }
  co_return ec;
}

// Reads without waiting: whatever the stream holds now. `would_block` when
// nothing is there yet.
template <class Stream>
boost::system::error_code read_available_into(Stream& s, LineReader& r) {
  auto room = r.prepare();
  boost::system::error_code ec;
  const std::size_t n = s.read_some(boost::asio::buffer(room.data(), room.size()), ec);
  r.commit(n);
  if (ec == boost::asio::error::eof) {
    r.finish();
    ec = {};
  }
  return ec;
}

// The next event of the stream's reader, reading as needed; none when the
// stream has ended and every line was taken. The event's line is valid until
// the reader is used again.
template <class Stream>
boost::asio::awaitable<std::expected<std::optional<LineReader::Event>, boost::system::error_code>> read_line(
    Stream& s, LineReader& r) {
  for (;;) {
    if (auto e = r.next()) co_return std::optional<LineReader::Event>(*e);
    if (r.done()) co_return std::optional<LineReader::Event>();
    if (auto ec = co_await read_some_into(s, r)) co_return std::unexpected(ec);
  }
}

}  // namespace zazu_proto
