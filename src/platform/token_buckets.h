// Token buckets for many clients in a table of fixed size: each client may take `burst` tokens at
// once, and they come back at `count` per `period`. Memory is set when the table is made and
// never grows, whatever the number of clients: a client the table has no room for takes the
// place of the one whose bucket is fullest, since a full bucket is the same as a forgotten one,
// and a client that has run dry is the last to be forgotten. One table serves every event loop;
// its state is behind a mutex.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/mutex.h"

namespace platform {

// The name of a client: 16 bytes (an IPv6 address or network, or an IPv4-mapped one).
using BucketKey = std::array<unsigned char, 16>;

struct BucketRate {
  int count = 1;  // tokens that come back in each period
  std::chrono::steady_clock::duration period = std::chrono::minutes(1);
  int burst = 1;  // the most tokens a bucket holds
};

class TokenBuckets {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  // A table for at least capacity clients (rounded up to a whole number of sets); now tells the
  // time, tests give a clock of their own.
  TokenBuckets(BucketRate rate, std::size_t capacity, Now now = &Clock::now);
  TokenBuckets(const TokenBuckets&) = delete;
  TokenBuckets& operator=(const TokenBuckets&) = delete;

  // Takes a token from key's bucket: nothing when there was one, else the whole seconds (at
  // least 1) until there is one again. A refused call takes nothing.
  std::optional<std::chrono::seconds> take(const BucketKey& key);

  // The clients the table has room for, and the bytes it holds them in.
  std::size_t capacity() const;
  std::size_t bytes() const;

 private:
  // A bucket as the time at which it is full again (the generic cell rate form): one number per
  // client, and one at or before now is a full bucket.
  struct Entry {
    BucketKey key{};
    Clock::rep fullAt = 0;  // 0: no client
  };
  static constexpr std::size_t ways = 8;  // entries a key may take, one set
  using Set = std::array<Entry, ways>;

  Set& setFor(const BucketKey& key) REQUIRES(mutex_);

  const Clock::rep interval_;   // the time one token takes to come back
  const Clock::rep tolerance_;  // burst tokens' worth of it
  const Now now_;
  const std::size_t sets_;
  Mutex mutex_;
  std::vector<Set> table_ GUARDED_BY(mutex_);  // sets_ sets, made once
};

}  // namespace platform
