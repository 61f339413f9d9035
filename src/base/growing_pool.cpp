#include "base/growing_pool.hpp"

#include <algorithm>
#include <system_error>

namespace zazu_base {

GrowingPool::GrowingPool(std::size_t most, std::chrono::milliseconds keep_idle)
    : most_(std::max<std::size_t>(1, most)), keep_idle_(keep_idle) {}

GrowingPool::~GrowingPool() { join(); }

bool GrowingPool::post(Job job, Job instead) {
  std::vector<std::thread> ended;
  bool taken = true;
  Waiting refused;
  {
    std::unique_lock lock(m_);
    if (stopped_ || (giving_up_ && instead)) {
      lock.unlock();
      if (instead) instead();
      return true;
    }
    queue_.push_back(Waiting{std::move(job), std::move(instead)});
    ended.swap(done_);
    // Every queued job beyond the idle threads (each woken takes one) gets
    // a thread of its own while the bound allows.
    if (queue_.size() > idle_ && threads_.size() < most_) {
      auto self = threads_.emplace(threads_.end());
      try {
        // The thread takes the lock first: its handle is in place by then.
        *self = std::thread([this, self] { work(self); });
      } catch (const std::system_error&) {
        // The system gives no more threads: the job waits its turn for one
        // of the pool's, or, with none, is refused.
        threads_.erase(self);
        if (threads_.empty()) {
          refused = std::move(queue_.back());
          queue_.pop_back();
          taken = false;
        }
      }
    } else if (idle_ > 0) {
      wake_.notify_one();
    }
  }
  // Threads that ended since: they have let go of the lock and return.
  for (auto& t : ended) t.join();
  return taken;
}

void GrowingPool::work(Threads::iterator self) {
  std::unique_lock lock(m_);
  for (;;) {
    if (!queue_.empty() && !stopped_) {
      Waiting next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      next.instead = nullptr;
      next.job();
      next.job = nullptr;  // what it holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopped_) break;
    ++idle_;
    const bool woken = wake_.wait_for(lock, keep_idle_, [&] { return !queue_.empty() || stopped_; });
    --idle_;
    if (!woken) break;
  }
  done_.push_back(std::move(*self));
  threads_.erase(self);
  ended_.notify_all();
}

std::vector<GrowingPool::Job> GrowingPool::take_given_up() {
  std::vector<Job> given_up;
  std::deque<Waiting> kept;
  for (auto& w : queue_) {
    if (w.instead)
      given_up.push_back(std::move(w.instead));
    else
      kept.push_back(std::move(w));
  }
  queue_.swap(kept);
  return given_up;
}

void GrowingPool::give_up_waiting() {
  std::vector<Job> given_up;
  {
    std::lock_guard lock(m_);
    giving_up_ = true;
    given_up = take_given_up();
  }
  for (auto& instead : given_up) instead();
}

void GrowingPool::join() {
  std::vector<Job> given_up;
  {
    std::lock_guard lock(m_);
    stopped_ = true;
    given_up = take_given_up();
    wake_.notify_all();
  }
  for (auto& instead : given_up) instead();
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(m_);
    ended_.wait(lock, [&] { return threads_.empty(); });
    ended.swap(done_);
  }
  for (auto& t : ended) t.join();
}

std::size_t GrowingPool::threads() const {
  std::lock_guard lock(m_);
  return threads_.size();
}

}  // namespace zazu_base
