/*
 * Runs password checks on a small pool and turns away those beyond its queue. A Ticket counts each
 * call in checks_ for as long as the coroutine lives, including the wait for its result.
 */
#include "controller/auth/password.h"

#include "platform/blocking.h"

namespace controller {
namespace {

// A place in the queue, held for one check.
class Ticket {
 public:
  // fetch_add() returns the count before this one: with 2 threads and 16 waiting, 0 to 17 are
  // admitted and 18 is refused. A refused ticket is counted too, until its destructor.
  explicit Ticket(std::atomic<int>& checks)
      : checks_(checks), held_(checks.fetch_add(1) < passwordThreads + maxPasswordChecksWaiting) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket() { checks_.fetch_sub(1); }
  bool held() const { return held_; }

 private:
  std::atomic<int>& checks_;
  const bool held_;
};

}  // namespace

platform::Task<std::optional<bool>> PasswordChecks::check(const model::Owner& owner,
                                                          std::string password) {
  Ticket ticket(checks_);
  if (!ticket.held()) co_return std::nullopt;
  // The task refers to owner, which the caller must keep alive until the check ends.
  co_return co_await platform::runBlocking(
      pool_, [&owner, &password] { return model::CheckPassword(owner, password); });
}

void PasswordChecks::stop() {
  pool_.stop();
  pool_.join();
}

}  // namespace controller
