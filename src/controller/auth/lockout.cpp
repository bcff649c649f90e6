/*
 * Counts failed logins per address and refuses further ones while a window is full. begin()
 * reserves a place by raising running and hands out a LoginAttempt, which reports one outcome back
 * through finish(). Entries live in order_, and byAddress_ holds iterators into that list, so both
 * must change together under mutex_.
 */
#include "controller/auth/lockout.h"

#include <algorithm>
#include <utility>

namespace controller {

using std::chrono::seconds;

LoginAttempt::LoginAttempt(LoginLockout* lockout, std::string address)
    : lockout_(lockout), address_(std::move(address)) {}

// The source gives up its lockout pointer, so a moved attempt reports once, from its new place.
LoginAttempt::LoginAttempt(LoginAttempt&& other) noexcept
    : lockout_(std::exchange(other.lockout_, nullptr)), address_(std::move(other.address_)) {}

LoginAttempt::~LoginAttempt() {
  if (lockout_) lockout_->finish(address_, LoginLockout::Outcome::unchecked);
}

bool LoginAttempt::failed() {
  // Clearing lockout_ first keeps the destructor from reporting this attempt again as unchecked.
  auto* lockout = std::exchange(lockout_, nullptr);
  return lockout && lockout->finish(address_, LoginLockout::Outcome::failed);
}

void LoginAttempt::succeeded() {
  if (auto* lockout = std::exchange(lockout_, nullptr))
    lockout->finish(address_, LoginLockout::Outcome::succeeded);
}

// At least one address is kept, so entryFor() finds an entry to drop whenever it must make room.
LoginLockout::LoginLockout(std::size_t maxAddresses, int maxFailures, Clock::duration window,
                           Now now)
    : maxAddresses_(std::max<std::size_t>(maxAddresses, 1)),
      maxFailures_(maxFailures),
      window_(window),
      now_(now) {}

std::expected<LoginAttempt, seconds> LoginLockout::begin(const std::string& address) {
  Clock::time_point now = now_();
  platform::MutexLock lock(mutex_);
  auto found = byAddress_.find(address);
  Order::iterator entry = found != byAddress_.end() ? found->second : entryFor(address, now);
  // A window that has run out clears the count here, but a new one begins only with the next
  // failure, in finish().
  if (entry->failures > 0 && now >= entry->windowStart + window_) entry->failures = 0;
  // The wait is rounded up: with 299.6 seconds of the window left the caller is told 300, and
  // never less than 1.
  if (entry->failures >= maxFailures_)
    return std::unexpected(
        std::max(seconds(1), std::chrono::ceil<seconds>(entry->windowStart + window_ - now)));
  // Only attempts still under way make up the limit, and one of them may yet succeed.
  if (entry->failures + entry->running >= maxFailures_) return std::unexpected(seconds(1));
  ++entry->running;
  return LoginAttempt(this, address);
}

bool LoginLockout::finish(const std::string& address, Outcome outcome) {
  Clock::time_point now = now_();
  platform::MutexLock lock(mutex_);
  auto found = byAddress_.find(address);
  // An attempt whose address was forgotten meanwhile still counts when it failed.
  Order::iterator entry = found != byAddress_.end() ? found->second : entryFor(address, now);
  // The entry may have been made anew after the old one was forgotten, with running at 0, so the
  // count is kept from going negative.
  entry->running = std::max(entry->running - 1, 0);
  if (outcome == Outcome::succeeded) entry->failures = 0;
  if (outcome == Outcome::failed) {
    // The window runs from its first failure, not from the first attempt.
    if (entry->failures == 0 || now >= entry->windowStart + window_) {
      entry->failures = 0;
      restartWindow(entry, now);
    }
    ++entry->failures;
  }
  // Equality reports the lockout once, as the count reaches the limit. It is worked out before
  // forgetIfIdle(), which may erase the entry.
  bool lockoutStarts = outcome == Outcome::failed && entry->failures == maxFailures_;
  forgetIfIdle(entry);
  return lockoutStarts;
}

std::size_t LoginLockout::size() const {
  platform::MutexLock lock(mutex_);
  return byAddress_.size();
}

LoginLockout::Order::iterator LoginLockout::entryFor(const std::string& address,
                                                     Clock::time_point now) {
  if (byAddress_.size() >= maxAddresses_) {
    // The map goes first, since the key is read from the list node that pop_front() destroys.
    byAddress_.erase(order_.front().address);
    order_.pop_front();
  }
  order_.push_back(Entry{address, now});
  auto entry = std::prev(order_.end());
  byAddress_.emplace(address, entry);
  return entry;
}

void LoginLockout::restartWindow(Order::iterator entry, Clock::time_point now) {
  entry->windowStart = now;
  // splice() moves the node without invalidating iterators, so the one in byAddress_ stays right.
  order_.splice(order_.end(), order_, entry);
}

void LoginLockout::forgetIfIdle(Order::iterator entry) {
  if (entry->failures > 0 || entry->running > 0) return;
  byAddress_.erase(entry->address);
  order_.erase(entry);
}

}  // namespace controller
