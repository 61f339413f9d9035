#pragma once
// A fair asynchronous reader-writer lock for coroutines: waiters are served
// in arrival order, so a waiting writer holds back readers that come after
// it. Waiting suspends the coroutine, never a thread.
//
//   auto guard = co_await lock.read();   // or lock.write()
//   ... guard releases on destruction
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zazu_base {

class AsyncRwLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(AsyncRwLock* l, bool write) : lock_(l), write_(write) {}
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), write_(o.write_) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        lock_ = std::exchange(o.lock_, nullptr);
        write_ = o.write_;
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (!lock_) return;
      if (write_)
        lock_->unlock_write();
      else
        lock_->unlock_read();
      lock_ = nullptr;
    }

   private:
    AsyncRwLock* lock_ = nullptr;
    bool write_ = false;
  };

  boost::asio::awaitable<Guard> read() {
    co_await acquire(false);
    co_return Guard(this, false);
  }
  // The shared lock at once, without suspending, when no writer holds it or
  // waits for it; none otherwise (the caller then awaits read()).
  std::optional<Guard> try_read() {
    std::lock_guard l(m_);
    if (writer_ || !q_.empty()) return std::nullopt;
    ++readers_;
    return std::optional<Guard>(std::in_place, this, false);
  }
  boost::asio::awaitable<Guard> write() {
    co_await acquire(true);
    co_return Guard(this, true);
  }

  // For tests and diagnostics.
  std::size_t readers() const {
    std::lock_guard l(m_);
    return static_cast<std::size_t>(readers_);
  }
  bool writer() const {
    std::lock_guard l(m_);
    return writer_;
  }

 private:
  struct Waiter {
    bool write;
    std::function<void()> resume;
  };

  boost::asio::awaitable<void> acquire(bool write) {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this, write](auto handler) {
          using H = decltype(handler);
          auto ex = boost::asio::get_associated_executor(handler);
          auto shared = std::make_shared<H>(std::move(handler));
          auto resume = [shared, ex]() mutable { boost::asio::post(ex, std::move(*shared)); };
          std::unique_lock l(m_);
          const bool now = q_.empty() && !writer_ && (!write || readers_ == 0);
          if (now) {
            if (write)
              writer_ = true;
            else
              ++readers_;
            l.unlock();
            resume();
          } else {
            q_.push_back(Waiter{write, std::move(resume)});
          }
        },
        boost::asio::use_awaitable);
  }

  void unlock_read() {
    std::unique_lock l(m_);
    --readers_;
    wake(l);
  }
  void unlock_write() {
    std::unique_lock l(m_);
    writer_ = false;
    wake(l);
  }
  void wake(std::unique_lock<std::mutex>& l) {
    std::vector<std::function<void()>> run;
    while (!q_.empty()) {
      auto& w = q_.front();
      if (w.write) {
        if (readers_ == 0 && !writer_) {
          writer_ = true;
          run.push_back(std::move(w.resume));
          q_.pop_front();
        }
        break;
      }
      if (writer_) break;
      ++readers_;
      run.push_back(std::move(w.resume));
      q_.pop_front();
    }
    l.unlock();
    for (auto& r : run) r();
  }

  mutable std::mutex m_;
  int readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> q_;
};

}  // namespace zazu_base
