#include "service/pending.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zazu_service::pending {

namespace asio = boost::asio;

// Holds at most one answer; closing it without one tells the waiter that no
// answer will come.
struct ReplySlot {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, zazu_proto::McpResponse)>;
  explicit ReplySlot(asio::any_io_executor ex) : channel(std::move(ex), 1) {}
  Channel channel;
};

namespace {

// After the wait limit, a claimed request is looked at again this often (it
// goes back to waiting only when its decision could not be stored).
constexpr auto kRecheck = std::chrono::seconds(1);

void close(const std::shared_ptr<ReplySlot>& slot) {
  if (slot) slot->channel.close();
}

}  // namespace

PendingRequests::~PendingRequests() {
  for (auto& [id, e] : entries_) close(e.slot);
}

std::optional<Ticket> PendingRequests::insert(PendingAgentRequest request, asio::any_io_executor ex) {
  std::lock_guard l(m_);
  if (entries_.contains(request.id)) return std::nullopt;
  auto slot = std::make_shared<ReplySlot>(std::move(ex));
  Ticket ticket{request.id, slot};
  std::string id = request.id;
  entries_.emplace(std::move(id), Entry{std::move(request), std::move(slot), false});
  return ticket;
}

std::optional<PendingAgentRequest> PendingRequests::claim(const std::string& id) {
  std::lock_guard l(m_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.claimed) return std::nullopt;
  it->second.claimed = true;
  return it->second.request;
}

void PendingRequests::unclaim(const std::string& id) {
  std::lock_guard l(m_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.claimed = false;
}

void PendingRequests::answer(const std::string& id, zazu_proto::McpResponse response) {
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard l(m_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    slot = std::move(it->second.slot);
    entries_.erase(it);
  }
  // The waiter is gone only when its task was torn down with the daemon;
  // the answer is then dropped.
  slot->channel.try_send(boost::system::error_code{}, std::move(response));
}

bool PendingRequests::remove(const std::string& id) {
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard l(m_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    slot = std::move(it->second.slot);
    entries_.erase(it);
  }
  close(slot);
  return true;
}

bool PendingRequests::contains(const std::string& id) const {
  std::lock_guard l(m_);
  return entries_.contains(id);
}

std::size_t PendingRequests::size() const {
  std::lock_guard l(m_);
  return entries_.size();
}

bool PendingRequests::expire(const Ticket& ticket) {
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard l(m_);
    auto it = entries_.find(ticket.id);
    if (it == entries_.end() || it->second.slot != ticket.slot || it->second.claimed) return false;
    slot = std::move(it->second.slot);
    entries_.erase(it);
  }
  close(slot);
  return true;
}

asio::awaitable<WaitOutcome> PendingRequests::wait(Ticket ticket) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(wait_limit_);
  for (;;) {
    // Both results are looked at: an answer that arrived as the timer fired
    // is still taken.
    auto [order, receive_ec, response, timer_ec] =
        co_await asio::experimental::make_parallel_group(ticket.slot->channel.async_receive(asio::deferred),
                                                         timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    (void)timer_ec;
    if (!receive_ec) co_return WaitOutcome(std::move(response));
    if (receive_ec != asio::experimental::error::channel_cancelled) co_return WaitOutcome(Cancelled{});
    if (expire(ticket)) co_return WaitOutcome(TimedOut{});
    // Claimed by a decision (its answer follows), or answered just now.
    timer.expires_after(kRecheck);
  }
}

}  // namespace zazu_service::pending
