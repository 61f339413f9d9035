/*
 * Keeps the shared pool in a function-local static, so concurrent first calls build it once.
 */
#include "db/async.hpp"

namespace zazu_db {

boost::asio::thread_pool& storage_executor() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

}  // namespace zazu_db
