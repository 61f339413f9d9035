#pragma once
// The daemon's event broadcast: every receiver sees every event sent after it
// subscribed. The broadcast keeps the last `capacity` events; a receiver that
// falls further behind skips the ones it lost and goes on with the oldest
// still kept. Sending never waits.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "proto/messages.hpp"

namespace vevad {

inline constexpr std::size_t kEventCapacity = 256;

class EventBroadcast;

// One receiver. `ready` carries a wake-up when events may be waiting; the
// events themselves are taken with `take`.
struct EventReceiver {
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  EventReceiver(boost::asio::any_io_executor ex, std::shared_ptr<EventBroadcast> b, std::uint64_t next)
      : ready(std::move(ex), 1), broadcast(std::move(b)), next_seq(next) {}
  ~EventReceiver();

  // Events waiting for this receiver, oldest first; `lagged` tells how many
  // were lost since the last call.
  std::vector<zazu_proto::DaemonEvent> take(std::uint64_t* lagged = nullptr);

  Signal ready;
  std::shared_ptr<EventBroadcast> broadcast;
  std::uint64_t next_seq;
};

class EventBroadcast : public std::enable_shared_from_this<EventBroadcast> {
 public:
  explicit EventBroadcast(std::size_t capacity = kEventCapacity) : capacity_(capacity) {}

  std::shared_ptr<EventReceiver> subscribe(boost::asio::any_io_executor ex) {
    std::lock_guard l(m_);
    auto r = std::make_shared<EventReceiver>(std::move(ex), shared_from_this(), next_seq_);
    receivers_.push_back(r);
    return r;
  }

  // Returns how many receivers were live.
  std::size_t send(zazu_proto::DaemonEvent event) {
    std::vector<std::shared_ptr<EventReceiver>> live;
    {
      std::lock_guard l(m_);
      ring_.emplace_back(next_seq_++, std::move(event));
      while (ring_.size() > capacity_) ring_.pop_front();
      for (auto it = receivers_.begin(); it != receivers_.end();) {
        if (auto r = it->lock()) {
          live.push_back(std::move(r));
          ++it;
        } else {
          it = receivers_.erase(it);
        }
      }
    }
    for (auto& r : live) r->ready.try_send(boost::system::error_code{});
    return live.size();
  }

 private:
  friend struct EventReceiver;
  std::vector<zazu_proto::DaemonEvent> take(EventReceiver& r, std::uint64_t* lagged) {
    std::lock_guard l(m_);
    std::vector<zazu_proto::DaemonEvent> out;
    const std::uint64_t oldest = ring_.empty() ? next_seq_ : ring_.front().first;
    if (lagged) *lagged = r.next_seq < oldest ? oldest - r.next_seq : 0;
    if (r.next_seq < oldest) r.next_seq = oldest;
    for (const auto& [seq, ev] : ring_)
      if (seq >= r.next_seq) out.push_back(ev);
    r.next_seq = next_seq_;
    return out;
  }

  std::mutex m_;
  std::size_t capacity_;
  std::uint64_t next_seq_ = 0;
  std::deque<std::pair<std::uint64_t, zazu_proto::DaemonEvent>> ring_;
  std::vector<std::weak_ptr<EventReceiver>> receivers_;
};

inline EventReceiver::~EventReceiver() = default;
inline std::vector<zazu_proto::DaemonEvent> EventReceiver::take(std::uint64_t* lagged) {
  return broadcast->take(*this, lagged);
}

}  // namespace vevad
