#include "daemon/io_threads.hpp"

#include <algorithm>

namespace vevad {

IoThreads::IoThreads(std::size_t threads) {
  threads = std::max<std::size_t>(1, threads);
  for (std::size_t i = 0; i < threads; ++i) {
    // One thread per io_context: the scheduler needs no locking hand-offs.
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    guards_.push_back(boost::asio::make_work_guard(*contexts_.back()));
  }
  for (auto& c : contexts_) threads_.emplace_back([io = c.get()] { io->run(); });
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
