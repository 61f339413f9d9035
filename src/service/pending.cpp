/*
 * Keeps a map of waiting requests, each with a claimed and a decided flag, and hands an agent's
 * answer to the coroutine waiting for it. `insert` gives out a ticket that shares the entry's
 * reply slot; `wait` sleeps on that slot's timer until an answer fills it, a removal closes it, or
 * the limit passes while the entry is unclaimed. One mutex guards the table and another each
 * slot's result, and the two are never held together: methods take the slot pointer out under the
 * table's lock and touch the slot after releasing it.
 */
#include "service/pending.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zazu_service::pending {

namespace asio = boost::asio;

// Holds at most one answer. The state sits behind its own mutex; the timer
// that the waiter sleeps on is touched only on the slot's strand, and the
// waiter checks the state and starts its sleep in one step on that strand, so
// a wake-up posted by an answer can never fall between the two and be lost.
struct ReplySlot {
  explicit ReplySlot(asio::any_io_executor ex) : strand(asio::make_strand(std::move(ex))), timer(strand) {}
  // Declared before `timer`, which is built from it: members are initialized in the order they are
  // declared.
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::mutex m;
  std::optional<zazu_proto::McpResponse> value;
  bool closed = false;
  // How many times the request was put back to waiting: each starts its
  // wait again.
  std::uint64_t asked_again = 0;
};

namespace {

// After the wait limit, a claimed request is looked at again this often (it
// goes back to waiting only when its decision could not be stored).
constexpr auto kRecheck = std::chrono::seconds(1);

// May be called from any thread, so the cancel is posted to the strand instead of touching the
// timer here. The captured pointer keeps the slot alive until then. Callers change the slot's
// state first, since the woken waiter only looks at that.
void wake(const std::shared_ptr<ReplySlot>& slot) {
  asio::post(slot->strand, [slot] { slot->timer.cancel(); });
}

// Accepts null, as a dapp's entry has no slot. A value already delivered still wins, because the
// waiter looks for it before `closed`.
void close(const std::shared_ptr<ReplySlot>& slot) {
  if (!slot) return;
  {
    std::lock_guard l(slot->m);
    slot->closed = true;
  }
  wake(slot);
}

// The first outcome stays: a response that comes after a close or after another response is
// dropped.
void deliver(const std::shared_ptr<ReplySlot>& slot, zazu_proto::McpResponse response) {
  {
    std::lock_guard l(slot->m);
    if (slot->closed || slot->value) return;
    slot->value = std::move(response);
  }
  wake(slot);
}

}  // namespace

// A waiter asleep at this point wakes to a closed slot and ends Cancelled before it uses the table
// again.
PendingRequests::~PendingRequests() {
  for (auto& [id, e] : entries_) close(e.slot);
}

std::optional<Ticket> PendingRequests::insert(PendingAgentRequest request, asio::any_io_executor ex) {
  std::lock_guard l(m_);
  if (entries_.contains(request.id)) return std::nullopt;
  auto slot = std::make_shared<ReplySlot>(std::move(ex));
  Ticket ticket{request.id, slot};
  // Copied before `request` is moved into `held`; the map key and `held.id` are separate strings
  // with the same text.
  std::string id = request.id;
  Held held{id, std::move(request)};
  entries_.emplace(std::move(id), Entry{std::move(held), std::move(slot), false, false});
  return ticket;
}

bool PendingRequests::hold(Held held) {
  if (std::holds_alternative<PendingAgentRequest>(held.what)) return false;  // an agent's waits with its ticket
  std::lock_guard l(m_);
  if (entries_.contains(held.id)) return false;
  std::string id = held.id;
  entries_.emplace(std::move(id), Entry{std::move(held), nullptr, false, false});
  return true;
}

// Hands out a copy and leaves the entry in place, so that `unclaim`, `ask_again` or `answer` can
// still find it. Of two decisions racing for one id, the second sees the flag and gets none.
std::optional<Held> PendingRequests::claim(const std::string& id) {
  std::lock_guard l(m_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.claimed) return std::nullopt;
  it->second.claimed = true;
  return it->second.held;
}

std::optional<Held> PendingRequests::peek(const std::string& id) const {
  std::lock_guard l(m_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.claimed) return std::nullopt;
  return it->second.held;
}

std::optional<Held> PendingRequests::find(const std::string& id) const {
  std::lock_guard l(m_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.held;
}

// Does not wake the waiter, whose deadline stands. If the limit has already passed, the waiter's
// next recheck, at most about a second later, finds the entry unclaimed and times it out.
void PendingRequests::unclaim(const std::string& id) {
  std::lock_guard l(m_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    it->second.claimed = false;
    it->second.decided = false;
  }
}

bool PendingRequests::mark_decided(const std::string& id) {
  std::lock_guard l(m_);
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second.claimed) return false;
  it->second.decided = true;
  return true;
}

bool PendingRequests::ask_again(PendingAgentRequest request) {
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard l(m_);
    auto it = entries_.find(request.id);
    // The whole check and the update below share one lock, so a request taken out or given back
    // meanwhile is left as it is.
    if (it == entries_.end() || !it->second.claimed || !it->second.slot ||
        !std::holds_alternative<PendingAgentRequest>(it->second.held.what))
      return false;
    it->second.held.what = std::move(request);
    it->second.claimed = false;
    it->second.decided = false;
    // Copied, not moved: the entry stays in the table and needs its slot for the answer still to
    // come.
    slot = it->second.slot;
  }
  {
    std::lock_guard l(slot->m);
    // Counted before the wake, so the waiter can tell a restart from any other wake-up by
    // comparing this with the number it last saw.
    ++slot->asked_again;
  }
  wake(slot);
  return true;
}

bool PendingRequests::deciding(const std::string& id) const {
  std::lock_guard l(m_);
  auto it = entries_.find(id);
  return it != entries_.end() && it->second.claimed && !it->second.decided;
}

// Erasing the entry under the lock makes this the one place its answer comes from: a second call
// for the same id finds nothing and returns.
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
  // the answer is then dropped with the slot.
  if (slot) deliver(slot, std::move(response));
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

std::optional<Held> PendingRequests::take(const std::string& id) {
  std::shared_ptr<ReplySlot> slot;
  std::optional<Held> out;
  {
    std::lock_guard l(m_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.claimed) return std::nullopt;
    slot = std::move(it->second.slot);
    out = std::move(it->second.held);
    entries_.erase(it);
  }
  close(slot);
  return out;
}

// `which` runs with the table's lock held, so it must not call back into this object: the mutex is
// not recursive and would deadlock. The slots are closed only after the lock is released.
std::vector<Held> PendingRequests::take_undecided(const std::function<bool(const Held&)>& which) {
  std::vector<Held> out;
  std::vector<std::shared_ptr<ReplySlot>> slots;
  {
    std::lock_guard l(m_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.decided || !which(it->second.held)) {
        ++it;
        continue;
      }
      slots.push_back(std::move(it->second.slot));
      out.push_back(std::move(it->second.held));
      it = entries_.erase(it);
    }
  }
  for (const auto& slot : slots) close(slot);
  return out;
}

bool PendingRequests::contains(const std::string& id) const {
  std::lock_guard l(m_);
  return entries_.contains(id);
}

std::vector<std::string> PendingRequests::ids() const {
  std::lock_guard l(m_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [id, e] : entries_) out.push_back(id);
  return out;
}

std::size_t PendingRequests::size() const {
  std::lock_guard l(m_);
  return entries_.size();
}

// Comparing slots as well as ids protects a newer request that reuses the id: an old ticket cannot
// remove it.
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

// Runs as a loop that trusts only the slot's state, never the reason it woke. The ticket lives in
// the coroutine's frame and so keeps `slot` valid across each sleep.
asio::awaitable<WaitOutcome> PendingRequests::wait_on_strand(Ticket ticket) {
  auto& slot = *ticket.slot;
  auto deadline = std::chrono::steady_clock::now() + wait_limit_;
  std::uint64_t asked = 0;
  for (;;) {
    {
      std::lock_guard l(slot.m);
      if (slot.value) co_return WaitOutcome(std::move(*slot.value));
      if (slot.closed) co_return WaitOutcome(Cancelled{});
      // Several restarts since the last look count as one: the full limit runs from now.
      if (slot.asked_again != asked) {
        asked = slot.asked_again;
        deadline = std::chrono::steady_clock::now() + wait_limit_;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Called with the slot's mutex released, because `expire` locks the table and then closes
      // this same slot.
      if (expire(ticket)) co_return WaitOutcome(TimedOut{});
      // Claimed by a decision (its answer follows), or answered just now.
      deadline = std::chrono::steady_clock::now() + kRecheck;
      continue;
    }
    slot.timer.expires_at(deadline);
    boost::system::error_code ec;
    // A cancelled timer reports an error, which goes into `ec` instead of being thrown; the next
    // pass finds out what changed.
    co_await slot.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<WaitOutcome> PendingRequests::wait(Ticket ticket) {
  // Copied out first, since the call below moves `ticket` and the order in which its arguments are
  // evaluated is not fixed.
  auto strand = ticket.slot->strand;
  co_return co_await asio::co_spawn(strand, wait_on_strand(std::move(ticket)), asio::use_awaitable);
}

}  // namespace zazu_service::pending
