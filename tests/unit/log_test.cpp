/*
 * Checks that a log line carries local time and exactly one closing newline.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/log.h"

TEST(Log, FormatsLocalDateAndTimeThenTheMessage) {
  // tzset makes the new TZ take effect.
  setenv("TZ", "UTC", 1);
  tzset();
  std::time_t t = 1767139205;  // 2025-12-31 00:00:05 UTC
  EXPECT_EQ(platform::log::formatLine(t, "hello"), "2025/12/31 00:00:05 hello\n");
  EXPECT_EQ(platform::log::formatLine(t, "ends with newline\n"),
            "2025/12/31 00:00:05 ends with newline\n");
  EXPECT_EQ(platform::log::formatLine(t, ""), "2025/12/31 00:00:05 \n");
  setenv("TZ", "Asia/Tokyo", 1);  // local time, not UTC
  tzset();
  EXPECT_EQ(platform::log::formatLine(t, "x"), "2025/12/31 09:00:05 x\n");
  // TZ belongs to the whole process, so it is cleared for later tests.
  unsetenv("TZ");
  tzset();
}
