#include "daemon/io_threads.hpp"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <exception>
#include <system_error>

#include "telemetry/telemetry.hpp"

namespace vevad {

IoThreads::IoThreads(std::size_t threads) {
  threads = std::max<std::size_t>(1, threads);
  for (std::size_t i = 0; i < threads; ++i) {
    // One thread per io_context: the scheduler needs no locking hand-offs.
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    guards_.push_back(boost::asio::make_work_guard(*contexts_.back()));
    // The context's reactor (its epoll and wake-up descriptors) made now: made
    // at the first connection accepted onto it, it could fail for want of
    // descriptors when they run out.
    boost::asio::steady_timer reactor_now(*contexts_.back());
  }
  try {
    for (auto& c : contexts_) {
      threads_.emplace_back([io = c.get()] {
        // A handler that throws ends its own work, not the daemon.
        for (;;) {
          try {
            io->run();
            return;
          } catch (const std::exception& e) {
            zazu_telemetry::error("vevad", std::string("I/O thread: ") + e.what());
          }
        }
      });
    }
  } catch (const std::system_error&) {
    // Made whole or not at all: the threads made end before this fails.
    stop();
    throw;
  }
}

IoThreads::~IoThreads() { stop(); }

boost::asio::io_context& IoThreads::next() { return *contexts_[next_++ % contexts_.size()]; }

void IoThreads::stop() {
  for (auto& g : guards_) g.reset();
  for (auto& c : contexts_) c->stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

std::size_t IoThreads::default_count() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

}  // namespace vevad
