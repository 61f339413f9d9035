#pragma once
// A pool of a fixed number of threads, every one made when the pool is: for
// work the process needs from its start to its end (blocking calls, calls
// that wait on a network peer). Under a limit on threads the pool is made
// whole or not at all, so a start that cannot have its threads fails there,
// with a plain error, rather than later or halfway (an Asio thread pool that
// gets some of its threads and not the others never ends its constructor).
// Handlers are posted to its executor as to an Asio thread pool's.
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <thread>
#include <vector>

namespace zazu_base {

class FixedPool {
 public:
  using executor_type = boost::asio::thread_pool::executor_type;

  // Throws std::system_error when the system does not give every thread;
  // the threads made until then have ended.
  explicit FixedPool(std::size_t threads);
  // Stops, then joins.
  ~FixedPool();
  FixedPool(const FixedPool&) = delete;
  FixedPool& operator=(const FixedPool&) = delete;

  executor_type get_executor() noexcept { return pool_.get_executor(); }
  // Handlers not started yet are dropped; the threads end once the handlers
  // running end.
  void stop();
  // Waits until every thread has ended: after stop(), once the running
  // handlers end; without it, once every handler posted has run. Never
  // called on a thread of the pool.
  void join();

 private:
  boost::asio::thread_pool pool_;  // made with no thread of its own: these run it
  std::vector<std::thread> threads_;
  bool waited_ = false;
};

}  // namespace zazu_base
