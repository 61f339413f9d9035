#include "base/fixed_pool.hpp"

#include <system_error>
#include <utility>

namespace zazu_base {

FixedPool::FixedPool(std::size_t threads) : pool_(0) {
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { pool_.attach(); });
  } catch (const std::system_error&) {
    // Nothing was posted yet: the threads made end at once.
    pool_.stop();
    for (auto& t : threads_) t.join();
    throw;
  }
}

FixedPool::~FixedPool() {
  stop();
  join();
}

void FixedPool::stop() { pool_.stop(); }

void FixedPool::join() {
  // The pool's own count of work ends when every handler posted has run:
  // then the threads return (at once when it was stopped).
  if (!std::exchange(waited_, true)) pool_.wait();
  const auto self = std::this_thread::get_id();
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    // A thread of the pool cannot wait for itself; it ends on its own.
    if (t.get_id() == self)
      t.detach();
    else
      t.join();
  }
}

}  // namespace zazu_base
