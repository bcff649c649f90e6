#include "platform/token_buckets.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// Spreads key over the sets. Keys are chosen by clients, but one who fills a set with keys of
// its own only pushes out buckets fuller than its own, which gains it nothing it couldn't have
// with those keys alone.
std::uint64_t mix(const BucketKey& key) {
  std::uint64_t high = 0, low = 0;
  std::memcpy(&high, key.data(), sizeof high);
  std::memcpy(&low, key.data() + sizeof high, sizeof low);
  std::uint64_t h = high * 0x9E3779B97F4A7C15u ^ (low + 0xBF58476D1CE4E5B9u);
  h ^= h >> 31;
  h *= 0x94D049BB133111EBu;
  return h ^ (h >> 29);
}

}  // namespace

TokenBuckets::TokenBuckets(BucketRate rate, std::size_t capacity, Now now)
    : interval_(std::max<Clock::rep>(rate.period.count() / std::max(rate.count, 1), 1)),
      tolerance_(interval_ * std::max(rate.burst, 1)),
      now_(now),
      sets_(std::max<std::size_t>((capacity + ways - 1) / ways, 1)),
      table_(sets_) {}

TokenBuckets::Set& TokenBuckets::setFor(const BucketKey& key) { return table_[mix(key) % sets_]; }

std::optional<std::chrono::seconds> TokenBuckets::take(const BucketKey& key) {
  const Clock::rep now = now_().time_since_epoch().count();
  MutexLock lock(mutex_);
  Set& set = setFor(key);
  auto entry =
      std::ranges::find_if(set, [&key](const Entry& e) { return e.fullAt != 0 && e.key == key; });
  if (entry == set.end()) {
    // The fullest bucket (an unused entry first) makes room.
    entry = std::ranges::min_element(set, {}, &Entry::fullAt);
    *entry = Entry{key, 0};
  }
  Clock::rep fullAt = std::max(entry->fullAt, now) + interval_;
  if (fullAt - now > tolerance_)
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(
                                                 Clock::duration(fullAt - now - tolerance_)));
  entry->fullAt = fullAt;
  return std::nullopt;
}

std::size_t TokenBuckets::capacity() const { return sets_ * ways; }

std::size_t TokenBuckets::bytes() const { return sizeof(*this) + sets_ * sizeof(Set); }

}  // namespace platform
