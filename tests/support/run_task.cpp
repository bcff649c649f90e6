/*
 * Drives a task on a private io_context, whose run_for returns when the task ends or the limit
 * passes, then rethrows the task's exception or reports whether it finished.
 */
#include "support/run_task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <utility>

namespace test_support {

bool runTask(platform::Task<void> task, std::chrono::steady_clock::duration limit) {
  boost::asio::io_context io;
  bool finished = false;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr thrown) {
    finished = true;
    failure = thrown;
  });
  io.run_for(limit);
  if (failure) std::rethrow_exception(failure);
  return finished;
}

}  // namespace test_support
