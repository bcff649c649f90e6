// The request body bytes that the whole process holds in memory, counted against one limit, so
// that many bodies arriving at once can't exhaust memory between them.
#pragma once

#include <atomic>
#include <cstddef>

namespace platform::http {

class BodyBudget {
 public:
  // Counts bytes more as held when the total stays within most; false, counting nothing, when
  // it would not.
  bool take(std::size_t bytes, std::size_t most);
  // Counts bytes as no longer held.
  void give(std::size_t bytes);
  // The bytes held now.
  std::size_t held() const { return held_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> held_{0};
};

// The budget every request of the process draws on.
BodyBudget& processBodyBudget();

// What one request holds of a budget, given back when the request ends.
class BodyHold {
 public:
  BodyHold() : BodyHold(processBodyBudget()) {}
  explicit BodyHold(BodyBudget& budget) : budget_(&budget) {}
  ~BodyHold() { budget_->give(held_); }
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;

  // Raises what this request holds to total bytes (a smaller total changes nothing); false when
  // the budget, whose limit is most, has no room for the rise.
  bool raiseTo(std::size_t total, std::size_t most);
  std::size_t held() const { return held_; }

 private:
  BodyBudget* budget_;
  std::size_t held_ = 0;
};

}  // namespace platform::http
