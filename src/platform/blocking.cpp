#include "platform/blocking.h"

namespace platform {

asio::thread_pool& blockingPool() {
  // Never destroyed: work may still be under way while the process exits.
  static asio::thread_pool& pool = *new asio::thread_pool(blockingThreads);
  return pool;
}

}  // namespace platform
