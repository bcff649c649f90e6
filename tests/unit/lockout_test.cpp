#include "controller/auth/lockout.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace controller {
namespace {

using namespace std::chrono_literals;
using Clock = LoginLockout::Clock;

// The tests' clock: it moves only when a test moves it.
Clock::time_point fakeNow = Clock::time_point(1h);
Clock::time_point readFakeClock() { return fakeNow; }

class Lockout : public ::testing::Test {
 protected:
  void SetUp() override { fakeNow = Clock::time_point(1h); }

  LoginLockout lockout{3, 5, 15min, &readFakeClock};

  // A login from address that ends as failed; false when it was refused.
  bool fail(const std::string& address) {
    auto attempt = lockout.begin(address);
    if (!attempt) return false;
    attempt->failed();
    return true;
  }
  std::optional<std::chrono::seconds> refusal(const std::string& address) {
    auto attempt = lockout.begin(address);
    if (attempt) return std::nullopt;
    return attempt.error();
  }
};

}  // namespace

TEST_F(Lockout, FiveFailuresLockTheAddressUntilTheWindowEnds) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(fail("192.0.2.1")) << i;
    fakeNow += 1min;
  }
  EXPECT_EQ(refusal("192.0.2.1"), 10min);         // the window began with the first failure
  EXPECT_EQ(refusal("192.0.2.2"), std::nullopt);  // other addresses go on
  fakeNow += 10min - 1500ms;
  EXPECT_EQ(refusal("192.0.2.1"), 2s);  // rounded up
  fakeNow += 1500ms;
  EXPECT_EQ(refusal("192.0.2.1"), std::nullopt);
  EXPECT_TRUE(fail("192.0.2.1"));  // a new window, with one failure in it
  EXPECT_EQ(refusal("192.0.2.1"), std::nullopt);
}

TEST_F(Lockout, FailuresOlderThanTheWindowNoLongerCount) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fail("192.0.2.1"));
  fakeNow += 15min;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fail("192.0.2.1")) << i;
  EXPECT_EQ(refusal("192.0.2.1"), std::nullopt);
}

TEST_F(Lockout, ASuccessForgetsTheFailuresAndAnUncheckedLoginCountsAsNeither) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fail("192.0.2.1"));
  {
    auto unchecked = lockout.begin("192.0.2.1");
  }  // ended neither way
  ASSERT_TRUE(fail("192.0.2.1"));
  EXPECT_NE(refusal("192.0.2.1"), std::nullopt);  // five failures; the unchecked one not among them

  fakeNow += 15min;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fail("192.0.2.1"));
  lockout.begin("192.0.2.1").value().succeeded();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fail("192.0.2.1")) << i;
  EXPECT_EQ(refusal("192.0.2.1"), std::nullopt);
}

TEST_F(Lockout, LoginsUnderWayCountSoGuessesSentAtOnceCannotPassTheLimit) {
  std::vector<LoginAttempt> running;
  for (int i = 0; i < 5; ++i) {
    auto attempt = lockout.begin("192.0.2.1");
    ASSERT_TRUE(attempt) << i;
    running.push_back(std::move(*attempt));
  }
  EXPECT_EQ(refusal("192.0.2.1"), 1s);  // one of those may yet succeed: try again soon
  for (auto& attempt : running) attempt.failed();
  EXPECT_EQ(refusal("192.0.2.1"), 15min);
}

TEST_F(Lockout, RemembersAtMostItsLimitOfAddressesForgettingTheOldestWindowFirst) {
  ASSERT_TRUE(fail("192.0.2.1"));
  fakeNow += 1s;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(fail("192.0.2.2"));
  fakeNow += 1s;
  ASSERT_TRUE(fail("192.0.2.3"));
  EXPECT_EQ(lockout.size(), 3u);
  ASSERT_TRUE(fail("192.0.2.4"));
  EXPECT_EQ(lockout.size(), 3u);
  EXPECT_NE(refusal("192.0.2.2"), std::nullopt);  // still locked; 192.0.2.1 went first
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(fail("198.51.100." + std::to_string(i)));
  EXPECT_EQ(lockout.size(), 3u);

  // Successful logins leave nothing behind.
  LoginLockout fresh{3, 5, 15min, &readFakeClock};
  for (int i = 0; i < 10; ++i) fresh.begin("203.0.113." + std::to_string(i)).value().succeeded();
  EXPECT_EQ(fresh.size(), 0u);
}

}  // namespace controller
