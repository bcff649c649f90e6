// runTask: runs a coroutine to its end on an io_context of its own, for tests that call the
// asynchronous code directly; rethrow does the same for tasks a test spawns on its own loop.
// What the task throws is thrown again to the test, so a fault reads as the exception it is
// rather than as a task that did not finish.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/task.h"

namespace test_support {

// A completion handler for co_spawn that throws again what the task threw, out of the
// io_context's run(): a fault fails the test loudly instead of ending the task unseen.
inline void rethrow(std::exception_ptr fault) {
  if (fault) std::rethrow_exception(fault);
}

inline constexpr std::chrono::steady_clock::duration defaultTaskLimit = std::chrono::seconds(20);

// Runs task for at most limit; true if it finished in time.
[[nodiscard]] bool runTask(platform::Task<void> task,
                           std::chrono::steady_clock::duration limit = defaultTaskLimit);

namespace detail {
template <typename T>
platform::Task<void> storeResult(platform::Task<T> task, std::optional<T>* result) {
  *result = co_await std::move(task);
}
}  // namespace detail

// Runs task for at most limit; its result, or nothing if it did not finish in time.
template <typename T>
  requires(!std::is_void_v<T>)
std::optional<T> runTask(platform::Task<T> task,
                         std::chrono::steady_clock::duration limit = defaultTaskLimit) {
  std::optional<T> result;
  (void)runTask(detail::storeResult(std::move(task), &result), limit);
  return result;
}

}  // namespace test_support
