#include "controller/auth/password.h"

#include <atomic>

#include <boost/asio/thread_pool.hpp>

#include "platform/blocking.h"

namespace controller {
namespace {

// Password checks run here, apart from saves: each takes 64 MiB for a tenth of a second, and
// two at a time keep that memory bounded however many logins come at once.
constexpr int passwordThreads = 2;
// Checks waiting their turn, past which a login is refused unhashed: a crowd of logins from
// many addresses must not keep the owner waiting for minutes.
constexpr int maxPasswordChecksWaiting = 16;

platform::asio::thread_pool& passwordPool() {
  // Never destroyed: a check may still be under way while the process exits.
  static platform::asio::thread_pool& pool = *new platform::asio::thread_pool(passwordThreads);
  return pool;
}

// Password checks running or waiting, across every event loop.
std::atomic<int> passwordChecks{0};

// A place in the password pool's queue, held for one check; none when the queue is full.
class PasswordCheckTicket {
 public:
  PasswordCheckTicket()
      : held_(passwordChecks.fetch_add(1) < passwordThreads + maxPasswordChecksWaiting) {}
  PasswordCheckTicket(const PasswordCheckTicket&) = delete;
  PasswordCheckTicket& operator=(const PasswordCheckTicket&) = delete;
  ~PasswordCheckTicket() { passwordChecks.fetch_sub(1); }
  bool held() const { return held_; }

 private:
  const bool held_;
};

}  // namespace

Task<std::optional<bool>> verifyPassword(const model::Owner& owner, std::string_view password) {
  PasswordCheckTicket ticket;
  if (!ticket.held()) co_return std::nullopt;
  co_return co_await platform::runBlocking(
      passwordPool(), [&owner, password] { return model::CheckPassword(owner, password); });
}

}  // namespace controller
