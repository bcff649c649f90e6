// The login lockout against password guessing: once a client address has failed maxFailures
// logins within a window, every further login from it is refused, unchecked, until the window
// ends. Memory stays bounded: at most maxAddresses addresses are remembered, and when a new one
// comes the one whose window began longest ago is forgotten first. One lockout serves every
// event loop; its state is behind a lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <list>
#include <string>
#include <unordered_map>

#include "platform/mutex.h"

namespace controller {

class LoginLockout;

// One login under way from an address. It ends with failed() or succeeded(); one that ends
// neither way (its form could not be read, say) counts as neither.
class LoginAttempt {
 public:
  LoginAttempt(LoginAttempt&& other) noexcept;
  LoginAttempt(const LoginAttempt&) = delete;
  LoginAttempt& operator=(const LoginAttempt&) = delete;
  LoginAttempt& operator=(LoginAttempt&&) = delete;
  ~LoginAttempt();

  // The password was wrong: counts towards the address's lockout. True when this failure starts
  // the lockout.
  bool failed();
  // The password was right: the address's failures are forgotten.
  void succeeded();

 private:
  friend class LoginLockout;
  LoginAttempt(LoginLockout* lockout, std::string address);
  LoginLockout* lockout_;  // null once ended
  std::string address_;
};

class LoginLockout {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  // now tells the time; tests give a clock of their own.
  LoginLockout(std::size_t maxAddresses, int maxFailures, Clock::duration window,
               Now now = &Clock::now);
  LoginLockout(const LoginLockout&) = delete;
  LoginLockout& operator=(const LoginLockout&) = delete;

  // Starts a login from address: the attempt when it may go on, else the seconds to wait before
  // the next try. Attempts still under way count as failures until they end, so guesses sent
  // all at once can't slip past the limit.
  std::expected<LoginAttempt, std::chrono::seconds> begin(const std::string& address)
      EXCLUDES(mutex_);

  // The addresses remembered now.
  std::size_t size() const EXCLUDES(mutex_);

 private:
  friend class LoginAttempt;
  enum class Outcome { failed, succeeded, unchecked };

  struct Entry {
    std::string address;
    Clock::time_point windowStart;
    int failures = 0;
    int running = 0;
  };
  using Order = std::list<Entry>;  // oldest window first

  // True when the outcome starts the address's lockout.
  bool finish(const std::string& address, Outcome outcome) EXCLUDES(mutex_);
  // The entry for address, made (and room made for it) when there is none.
  Order::iterator entryFor(const std::string& address, Clock::time_point now) REQUIRES(mutex_);
  // Starts a fresh window for entry at now, after the windows begun before.
  void restartWindow(Order::iterator entry, Clock::time_point now) REQUIRES(mutex_);
  void forgetIfIdle(Order::iterator entry) REQUIRES(mutex_);

  const std::size_t maxAddresses_;
  const int maxFailures_;
  const Clock::duration window_;
  const Now now_;
  mutable platform::Mutex mutex_;
  Order order_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, Order::iterator> byAddress_ GUARDED_BY(mutex_);
};

// The site's lockout: maxLoginFailures failures within loginLockoutWindow, at most
// maxLockoutAddresses addresses.
inline constexpr int maxLoginFailures = 5;
inline constexpr std::chrono::minutes loginLockoutWindow{15};
inline constexpr std::size_t maxLockoutAddresses = 10000;

}  // namespace controller
