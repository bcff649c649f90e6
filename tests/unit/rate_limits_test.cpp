/*
 * Tests the token buckets, the limits that give actions their own buckets, and the keys that tell
 * clients apart. Bucket tests pass in a clock that they move by hand, so waits of hours take no
 * time and results are exact. take() and check() return nothing when allowed and the seconds to
 * wait when refused, so a true result means a refusal. The key tests need no clock: they compare
 * the keys made from addresses, directly or through a request.
 */
#include "controller/policy/rate_limits.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/token_buckets.h"
#include "support/memory.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using platform::BucketKey;
using platform::BucketRate;
using platform::TokenBuckets;
using Clock = TokenBuckets::Clock;

// The tests' clock: it moves only when a test moves it.
Clock::time_point fakeNow = Clock::time_point(1h);
Clock::time_point readFakeClock() { return fakeNow; }

class FakeClock : public ::testing::Test {
 protected:
  // The clock is shared by the tests in this process, so each starts it again at the same hour.
  void SetUp() override { fakeNow = Clock::time_point(1h); }
};

// A key of its own for each number.
BucketKey keyFor(std::uint64_t n) {
  // Bytes beyond the number stay zero, so equal numbers give equal keys.
  BucketKey key{};
  std::memcpy(key.data(), &n, sizeof n);
  return key;
}

// How many takes in a row key's bucket allows before the first refusal, and that refusal.
std::pair<int, std::optional<std::chrono::seconds>> takeUntilRefused(TokenBuckets& buckets,
                                                                     const BucketKey& key) {
  // The bound keeps a bucket that never refuses from looping forever; -1 then fails any comparison
  // with a burst.
  for (int taken = 0; taken < 100000; ++taken)
    if (auto refusal = buckets.take(key)) return {taken, refusal};
  return {-1, std::nullopt};
}

}  // namespace

using TokenBucketTable = FakeClock;
using RateLimitsPerAction = FakeClock;

TEST_F(TokenBucketTable, ABurstThenOneTokenAnIntervalWithTheWaitRoundedUp) {
  struct Case {
    std::string name;
    BucketRate rate;
    int burst;                   // takes allowed at once
    std::chrono::seconds retry;  // the wait then told
    int back;                    // tokens back after that wait
  };
  // At 120 a minute a token takes half a second; the wait is told in whole seconds, so it becomes
  // 1s, and by then two tokens are back.
  const std::vector<Case> cases = {
      {"30 a minute, burst 10", {30, 1min, 10}, 10, 2s, 1},
      {"120 a minute, burst 30 (half a second a token)", {120, 1min, 30}, 30, 1s, 2},
      {"30 an hour, burst 10", {30, 1h, 10}, 10, 120s, 1},
      {"one a day", {1, 24h, 1}, 1, 86400s, 1},
  };
  for (const auto& c : cases) {
    // The previous case moved the clock on; setting it back gives every case the same start.
    fakeNow = Clock::time_point(1h);
    TokenBuckets buckets(c.rate, 64, &readFakeClock);
    auto [taken, refusal] = takeUntilRefused(buckets, keyFor(1));
    EXPECT_EQ(taken, c.burst) << c.name;
    EXPECT_EQ(refusal, c.retry) << c.name;
    // Being refused again with an unchanged wait shows that the first refusal did not add to the
    // debt.
    EXPECT_EQ(buckets.take(keyFor(1)), c.retry) << c.name << ": a refusal takes nothing";
    EXPECT_EQ(buckets.take(keyFor(2)), std::nullopt) << c.name << ": another client goes on";
    fakeNow += c.retry;
    EXPECT_EQ(takeUntilRefused(buckets, keyFor(1)).first, c.back) << c.name;
  }
}

TEST_F(TokenBucketTable, AnIdleClientsBucketFillsUpToTheBurstOnly) {
  TokenBuckets buckets({30, 1min, 10}, 64, &readFakeClock);
  EXPECT_EQ(takeUntilRefused(buckets, keyFor(1)).first, 10);
  fakeNow += 7s;  // three tokens and a half
  // At one token in 2s, 7s bring three and a half. Three are taken, the half stays, and the next
  // whole token is 1s away.
  EXPECT_EQ(takeUntilRefused(buckets, keyFor(1)), std::make_pair(3, std::optional(1s)));
  // An hour is worth 1800 tokens at this rate, yet the bucket stops at its burst of 10.
  fakeNow += 1h;
  EXPECT_EQ(takeUntilRefused(buckets, keyFor(1)).first, 10);
}

TEST_F(TokenBucketTable, AMillionClientsKeepTheMemoryItHadAndADryClientDry) {
  const std::size_t before = test_support::statusBytes(::getpid(), "VmRSS");
  TokenBuckets buckets({30, 1min, 10}, 16384, &readFakeClock);
  EXPECT_EQ(buckets.capacity(), 16384u);
  // Allows 25 bytes for each of the 16384 buckets.
  EXPECT_LE(buckets.bytes(), 400u << 10);
  ASSERT_EQ(takeUntilRefused(buckets, keyFor(0)).first, 10);
  for (std::uint64_t n = 1; n <= 1'000'000; ++n) {
    ASSERT_EQ(buckets.take(keyFor(n)), std::nullopt) << n;
    // Ten steps of 100ms make 1s in all, while a token takes 2s, so key 0 can't have earned one
    // back by the end.
    if (n % 100'000 == 0) fakeNow += 100ms;  // the flood takes a while, less than a token's time
  }
  // The flood's buckets are fuller than the dry one, so theirs were forgotten, not its.
  EXPECT_TRUE(buckets.take(keyFor(0)));
  // Skips from here on, so the checks above still run in such a build.
  if (test_support::sanitized) GTEST_SKIP() << "memory is the sanitizer's in this build";
  const std::size_t after = test_support::statusBytes(::getpid(), "VmRSS");
  // The sizes are unsigned: taking the smaller one away gives 0 rather than a huge number when
  // memory has shrunk.
  EXPECT_LT(after - std::min(after, before), 1u << 20)
      << (after - before) / 1024 << " KiB more for a million clients";
}

TEST_F(TokenBucketTable, ThreadsTakingAtOnceGetTheBurstBetweenThem) {
  // The clock stands still, so nothing refills: of 8000 takes by eight threads exactly the burst
  // of 100 may pass. More would mean that two threads spent the same token.
  TokenBuckets buckets({1, 1h, 100}, 64, &readFakeClock);
  std::atomic<int> allowed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (!buckets.take(keyFor(7))) ++allowed;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(allowed, 100);
}

TEST_F(RateLimitsPerAction, EachActionHasItsOwnBucketAtItsDefaultRate) {
  struct Case {
    controller::LimitedAction action;
    std::string name;
    int burst;
    std::chrono::seconds retry;
  };
  const std::vector<Case> cases = {
      {controller::LimitedAction::save, "save", 10, 2s},
      {controller::LimitedAction::revert, "revert", 10, 2s},
      {controller::LimitedAction::contact, "contact", 10, 120s},
      {controller::LimitedAction::diff, "diff", 20, 1s},
      {controller::LimitedAction::search, "search", 30, 1s},
  };
  controller::RateLimits limits({}, &readFakeClock);
  EXPECT_LT(limits.bytes(), 2u << 20);
  const BucketKey client = *controller::clientKey("192.0.2.7");
  // One after another on the same client: each action's bucket is full when its turn comes.
  for (const auto& c : cases) {
    // The bound ends the loop if an action turns out to have no limit.
    int taken = 0;
    while (!limits.check(c.action, client) && taken <= 1000) ++taken;
    EXPECT_EQ(taken, c.burst) << c.name;
    EXPECT_EQ(limits.check(c.action, client), c.retry) << c.name;
  }
}

TEST(RateLimitKey, AnIpv4AddressItselfAnIpv6OneByItsSlash64) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // An IPv4 address mapped into IPv6 shares the key of the plain one. IPv6 addresses share a key
  // when their first four groups, 64 bits, agree. The zero addresses of the two families must stay
  // apart, also in mapped form.
  const std::vector<Case> cases = {
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"::ffff:192.0.2.7", "192.0.2.7", true},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"0.0.0.0", "::", false},
      {"::ffff:0:0", "::", false},
  };
  for (const auto& c : cases) {
    auto a = controller::clientKey(c.a), b = controller::clientKey(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(*a == *b, c.same) << c.a << " " << c.b;
  }
  // Text that is no single address gives no key at all: a host name and a range are refused like
  // an empty string.
  for (std::string_view none : {"", "localhost", "192.0.2.7/24"})
    EXPECT_EQ(controller::clientKey(none), std::nullopt) << none;
}

TEST(RateLimitKey, TheClientIsTheOneATrustedProxyNames) {
  struct Case {
    std::string name, peer, forwarded, client;
  };
  const std::vector<Case> cases = {
      {"a visitor", "192.0.2.7", "", "192.0.2.7"},
      {"a visitor's own forwarded header counts for nothing", "192.0.2.7", "198.51.100.1",
       "192.0.2.7"},
      {"through the proxy on loopback", "127.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"the machine itself", "127.0.0.1", "", "127.0.0.1"},
  };
  test_support::TempDir folder;  // a site with no .trusted-proxies: loopback alone
  const model::Site site(folder.path().string());
  for (const auto& c : cases) {
    platform::http::RequestHeader header;
    // A visitor without the header sends none, rather than one with an empty value.
    if (!c.forwarded.empty()) header.insert("X-Forwarded-For", c.forwarded);
    platform::http::StringBodyReader body;
    platform::http::Request r{.header = header, .remoteAddress = c.peer, .body = body};
    EXPECT_EQ(controller::clientKeyOf(site, r), controller::clientKey(c.client)) << c.name;
  }
}
