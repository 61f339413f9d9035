/*
 * Announces a one-time stop to threads that poll it or sleep on it. begin() sets the deadline and
 * then the flag under the mutex, and both sleeps wait on the condition variable for that flag.
 */
#include "base/stop.hpp"

#include <thread>

namespace zazu_base {

Stop::Stop(std::chrono::milliseconds grace) : grace_(grace) {}

void Stop::begin() {
  {
    std::lock_guard lock(m_);
    if (begun_.load(std::memory_order_relaxed)) return;
    deadline_ = Clock::now() + grace_;
    begun_.store(true, std::memory_order_release);
  }
  woken_.notify_all();
}

std::optional<Stop::Clock::time_point> Stop::deadline() const {
  if (!begun()) return std::nullopt;
  // Read without the lock: the acquire load in begun() pairs with the release store, and the
  // deadline is not written again.
  return deadline_;
}

bool Stop::past_deadline() const { return begun() && Clock::now() >= deadline_; }

bool Stop::sleep_for(std::chrono::milliseconds d) const {
  std::unique_lock lock(m_);
  return woken_.wait_for(lock, d, [this] { return begun_.load(std::memory_order_relaxed); });
}

bool Stop::sleep_within_grace(std::chrono::milliseconds d) const {
  auto until = Clock::now() + d;
  std::unique_lock lock(m_);
  // Asleep when the stop begins: woken, then asleep again until its
  // deadline at most.
  while (!begun_.load(std::memory_order_relaxed)) {
    if (woken_.wait_until(lock, until) == std::cv_status::timeout) return past_deadline();
  }
  // With 60 s asked and 5 s of grace left, the sleep ends after 5 s.
  if (deadline_ < until) until = deadline_;
  lock.unlock();
  const auto now = Clock::now();
  if (until > now) std::this_thread::sleep_for(until - now);
  return past_deadline();
}

}  // namespace zazu_base
