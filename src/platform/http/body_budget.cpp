/*
 * Counts held bytes in one atomic counter, without a lock, against a limit the caller passes each
 * time.
 */
#include "platform/http/body_budget.h"

namespace platform::http {

bool BodyBudget::take(std::size_t bytes, std::size_t most) {
  std::size_t now = held_.load(std::memory_order_relaxed);
  do {
    // Subtracting avoids overflow: with most 100 and 70 held, 40 more fails as 70 > 60. A failed
    // exchange reloads now, so the limit is checked again.
    if (bytes > most || now > most - bytes) return false;
  } while (!held_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void BodyBudget::give(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

BodyBudget& processBodyBudget() {
  // Trivially destructible, so requests still running while the process exits can use it.
  static constinit BodyBudget budget;
  return budget;
}

bool BodyHold::raiseTo(std::size_t total, std::size_t most) {
  if (total <= held_) return true;
  // Takes only the growth, 20 when going from 30 to 50; a refusal leaves held_ unchanged.
  if (!budget_->take(total - held_, most)) return false;
  held_ = total;
  return true;
}

}  // namespace platform::http
