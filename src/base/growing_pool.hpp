#pragma once
// A pool of threads made as its work needs them, up to a bound: for work that
// may wait long on a peer (a send awaiting the chain) and so must never take
// a thread of a fixed pool that other work needs. A job runs on an idle
// thread of the pool, else on a new one while fewer than `most` run; beyond
// that it waits its turn, first come first served. A thread idle for
// `keep_idle` ends. When the system gives no more threads (a limit on the
// user's processes and threads), a job waits its turn for one of those
// running; with none running it is refused, and its caller fails it. A job
// that waits its turn can be given up (a stop that lets what runs end but
// starts nothing new): what it is for is then answered by what its owner
// gave to be done instead.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace zazu_base {

class GrowingPool {
 public:
  // A job must not throw (one that does ends the program, as on any thread).
  using Job = std::move_only_function<void()>;

  explicit GrowingPool(std::size_t most, std::chrono::milliseconds keep_idle = std::chrono::seconds(10));
  // Joins (join()).
  ~GrowingPool();
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  // Runs `job` on a thread of the pool. Given up before it starts
  // (give_up_waiting, join), it never runs: `instead` is called in its stead,
  // on the thread that gives it up (the posting one, for a job posted after
  // that), or, with none given, the job is dropped. False, the job and
  // `instead` dropped unrun, when the system gives no thread and none of the
  // pool's runs: the caller fails what the job was for (it never runs on the
  // caller's thread, which may be one that serves connections).
  [[nodiscard]] bool post(Job job, Job instead = {});
  // Gives up every job still waiting its turn that has an `instead`, and
  // every such job posted from now on; the others still run in turn, and
  // the running ones run to their end.
  void give_up_waiting();
  // No job starts from now on: those still waiting their turn are given up
  // (their `instead` called here) or dropped with the pool, and so are new
  // ones. Then waits until every thread has ended (the running jobs run to
  // their end). Never called on a thread of the pool (the pool's owner joins
  // it before it lets it go).
  void join();

  // Threads now, running or idle.
  std::size_t threads() const;

 private:
  using Threads = std::list<std::thread>;
  struct Waiting {
    Job job;
    Job instead;  // none: dropped if given up
  };
  void work(Threads::iterator self);
  // Takes the `instead` of every waiting job that has one out of the queue
  // (the job with it), under the lock.
  std::vector<Job> take_given_up();

  const std::size_t most_;
  const std::chrono::milliseconds keep_idle_;
  mutable std::mutex m_;
  std::condition_variable wake_;   // a job was queued, or the pool stops
  std::condition_variable ended_;  // a thread ended
  std::deque<Waiting> queue_;
  Threads threads_;
  std::vector<std::thread> done_;  // ended, still to be joined
  std::size_t idle_ = 0;
  bool giving_up_ = false;  // give_up_waiting was called
  bool stopped_ = false;
};

}  // namespace zazu_base
