// Blocking work off the event loops: a save's writes, fsyncs and renames can wait on the disk
// for milliseconds, and an event loop that waits stalls every connection it serves. runBlocking
// runs such work on a small pool of threads kept for it and resumes the caller on its own loop.
#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "platform/task.h"

namespace platform {

// Threads in the application's pool: reads that may wait on the disk (histories, the page list,
// search), long views, the index's and the mail's work.
inline constexpr unsigned blockingThreads = 32;

// Threads that write pages, a pool of their own so that saves never hold the threads that serve
// reads. Sized to what the disk flushes at once: a save waits on its own two flushes before its
// turn, and with 64 clients saving one page 32 threads served more saves a second than 4 or 8.
inline constexpr unsigned writerThreads = 32;

namespace detail {
template <typename F>
Task<std::invoke_result_t<F&>> callOnPool(F fn) {
  co_return fn();
}
}  // namespace detail

// Runs fn() on pool; the caller resumes on its own executor with fn's result. fn may hold
// references to the caller's objects: the caller waits for it.
template <typename F>
Task<std::invoke_result_t<F&>> runBlocking(asio::thread_pool& pool, F fn) {
  return asio::co_spawn(pool, detail::callOnPool(std::move(fn)), asio::use_awaitable);
}

}  // namespace platform
