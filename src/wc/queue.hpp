#pragma once
// A bounded queue between tasks with the two ends of a channel: the sending
// side waits for room while the queue is full; the receiving side takes items
// in order and sees the end once the sender has closed and the queue is empty.
// Closing the receiving side makes every waiting and later push fail, so a
// producer learns that nobody listens any more.
//
// Besides the number of items, a queue may bound what its items weigh
// together (their bytes, say): an item that would take the weight beyond
// the bound waits like one that finds the queue full, except that an empty
// queue takes any one item.
//
// Meant for one producer and one consumer at a time; extra waiters are woken
// in turn. Any thread may push, pop or close. A push or pop whose wait is
// cancelled ends with an operation_aborted exception and changes nothing.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zazu_wc {

template <class T>
class BoundedQueue {
 public:
  using Weight = std::function<std::size_t(const T&)>;

  // At most `capacity` items; with `weight`, also at most `max_weight` of
  // their weights together.
  BoundedQueue(boost::asio::any_io_executor ex, std::size_t capacity,
               std::size_t max_weight = std::numeric_limits<std::size_t>::max(), Weight weight = {})
      : capacity_(capacity), max_weight_(max_weight), weight_(std::move(weight)), room_(ex, 1), data_(ex, 1) {}

  // Waits for room, then appends; false when the receiving side is closed.
  boost::asio::awaitable<bool> push(T item) {
    for (;;) {
      {
        std::unique_lock l(m_);
        if (receiver_closed_) {
          l.unlock();
          signal(room_);  // pass the news on to any other waiting pusher
          co_return false;
        }
        if (fits(item)) {
          append(std::move(item));
          const bool more_room = has_room();
          l.unlock();
          signal(data_);
          if (more_room) signal(room_);
          co_return true;
        }
      }
      co_await wait(room_);
    }
  }

  // Appends without waiting; false when full or nobody receives. For a
  // sender that may not wait (a completion handler).
  bool try_push(T item) { return offer(item); }

  // Appends without waiting, moving from `item` only when it is taken;
  // false (`item` left as it was) when there is no room for it or nobody
  // receives.
  bool offer(T& item) {
    {
      std::lock_guard l(m_);
      if (receiver_closed_ || sender_closed_ || !fits(item)) return false;
      append(std::move(item));
    }
    signal(data_);
    return true;
  }

  // After an `offer` that found no room: waits until an item is taken
  // (there may be room now) or the receiving side is closed. Appends
  // nothing, so a wait cancelled by a race with other sources loses nothing.
  boost::asio::awaitable<void> wait_room() {
    if (receiver_closed()) co_return;
    co_await wait(room_);
  }

  bool receiver_closed() const {
    std::lock_guard l(m_);
    return receiver_closed_;
  }

  // The next item, or none once the sender closed and the queue is drained.
  boost::asio::awaitable<std::optional<T>> pop() {
    for (;;) {
      if (auto v = try_pop()) co_return v;
      {
        std::unique_lock l(m_);
        if (items_.empty() && (sender_closed_ || receiver_closed_)) {
          l.unlock();
          signal(data_);
          co_return std::nullopt;
        }
      }
      co_await wait(data_);
    }
  }

  // Waits until an item is queued or the queue has ended; takes nothing, so
  // a wait cancelled by a race with other sources loses no item.
  boost::asio::awaitable<void> wait_ready() {
    for (;;) {
      {
        std::lock_guard l(m_);
        if (!items_.empty() || sender_closed_ || receiver_closed_) co_return;
      }
      co_await wait(data_);
    }
  }

  // True once the queue is empty and will get no more items.
  bool ended() const {
    std::lock_guard l(m_);
    return items_.empty() && (sender_closed_ || receiver_closed_);
  }

  std::optional<T> try_pop() {
    std::unique_lock l(m_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    if (weight_) weight_sum_ -= weight_(v);
    const bool more = !items_.empty();
    l.unlock();
    signal(room_);
    if (more) signal(data_);
    return v;
  }

  // The sender is done: the receiver gets what is queued, then the end.
  void close_sender() {
    {
      std::lock_guard l(m_);
      sender_closed_ = true;
    }
    signal(data_);
  }
  // The receiver is gone: queued items are dropped and pushes fail.
  void close_receiver() {
    {
      std::lock_guard l(m_);
      receiver_closed_ = true;
      items_.clear();
      weight_sum_ = 0;
    }
    signal(room_);
    signal(data_);
  }

  std::size_t size() const {
    std::lock_guard l(m_);
    return items_.size();
  }
  // What the queued items weigh together (0 without a weight).
  std::size_t weight() const {
    std::lock_guard l(m_);
    return weight_sum_;
  }

 private:
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  static void signal(Signal& s) { s.try_send(boost::system::error_code{}); }
  // Waits for a wake-up; a cancelled wait (the awaiting operation was
  // cancelled, as by a race with a timer) ends the push or pop with an
  // operation_aborted exception.
  static boost::asio::awaitable<void> wait(Signal& s) {
    boost::system::error_code ec;
    co_await s.async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec == boost::asio::error::operation_aborted) throw boost::system::system_error(ec);
  }

  // Under the lock.
  bool fits(const T& item) const {
    if (items_.size() >= capacity_) return false;
    return !weight_ || items_.empty() || weight_(item) <= max_weight_ - std::min(weight_sum_, max_weight_);
  }
  bool has_room() const { return items_.size() < capacity_ && (!weight_ || weight_sum_ < max_weight_); }
  void append(T item) {
    if (weight_) weight_sum_ += weight_(item);
    items_.push_back(std::move(item));
  }

  const std::size_t capacity_;
  const std::size_t max_weight_;
  const Weight weight_;
  mutable std::mutex m_;
  std::deque<T> items_;
  std::size_t weight_sum_ = 0;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
  Signal room_;  // a wake-up for a pusher waiting for room
  Signal data_;  // a wake-up for the popper waiting for an item
};

}  // namespace zazu_wc
