// Password checks, on threads of their own apart from saves: each takes 64 MiB for a tenth of a
// second, and two at a time keep that memory bounded however many logins come at once.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "model/owner.h"
#include "platform/task.h"

namespace controller {

// Threads that check passwords.
inline constexpr int passwordThreads = 2;
// Checks waiting their turn, past which a login is refused unhashed: a crowd of logins from
// many addresses must not keep the owner waiting for minutes.
inline constexpr int maxPasswordChecksWaiting = 16;

class PasswordChecks {
 public:
  PasswordChecks() : pool_(passwordThreads) {}
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  // Whether password is owner's, checked on the checks' threads; nothing, unchecked, when
  // maxPasswordChecksWaiting checks wait already. Every event loop shares the queue.
  platform::Task<std::optional<bool>> check(const model::Owner& owner, std::string password);

  // Stops the threads once the checks under way are done; the ones waiting are dropped.
  void stop();

 private:
  platform::asio::thread_pool pool_;
  std::atomic<int> checks_{0};  // running or waiting
};

}  // namespace controller
