#pragma once
// Threads that each run an io_context of their own. A client connection
// lives on one of them from accept to close: reading a command, answering
// the cheap ones and writing the answer happen on that one thread, with no
// hand-off to another thread (blocking work still goes to the runtime's
// blocking pool and comes back). Include only in .cpp files that use Asio.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace vevad {

class IoThreads {
 public:
  // At least one thread, every one made here: throws std::system_error when
  // the system does not give them all (those made until then have ended).
  explicit IoThreads(std::size_t threads);
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // The io_context of the next thread, in turn.
  boost::asio::io_context& next();
  // Stops every io_context and joins the threads (work still queued is
  // dropped with the io_contexts, later).
  void stop();

  // The default: one per CPU, between 1 and 8. Fewer threads than busy
  // clients makes each thread answer its connections one after another.
  static std::size_t default_count();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace vevad
