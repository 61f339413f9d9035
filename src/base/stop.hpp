#pragma once
// A stop of the process, as the work it let run hears of it. Once it has
// begun, nothing new begins that cannot be taken back (a transaction is no
// longer handed to the network), and what runs has until the stop's
// deadline (the grace after the stop began) to end: a wait on a peer stops
// there, saying what is not known. Shared by whoever owns the work: the
// owner begins it, the work asks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace zazu_base {

class Stop {
 public:
  using Clock = std::chrono::steady_clock;

  // `grace`: how long the work under way has, once the stop begins.
  explicit Stop(std::chrono::milliseconds grace);
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  // Begins the stop (once: a second call changes nothing) and wakes every
  // sleep (sleep_for).
  void begin();
  bool begun() const noexcept { return begun_.load(std::memory_order_acquire); }
  // When the work under way must have ended; none before the stop begins.
  std::optional<Clock::time_point> deadline() const;
  // Whether the stop began and its grace is over.
  bool past_deadline() const;
  // Sleeps for `d`, less when the stop begins meanwhile: whether it has begun.
  bool sleep_for(std::chrono::milliseconds d) const;
  // Sleeps for `d`, less when the stop's grace ends meanwhile: whether it has.
  bool sleep_within_grace(std::chrono::milliseconds d) const;

 private:
  const std::chrono::milliseconds grace_;
  std::atomic<bool> begun_{false};
  Clock::time_point deadline_{};  // set once, under m_, before begun_
  mutable std::mutex m_;
  mutable std::condition_variable woken_;
};

}  // namespace zazu_base
