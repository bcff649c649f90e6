/*
 * Checks that a UTC time in ISO form is rendered as a long and a short English date, and that
 * other text comes back unchanged but for HTML escaping.
 */
#include <gtest/gtest.h>

#include "controller/render/dates.h"

namespace {

TEST(Dates, ISOTimesReadAsDatesAndAnythingElseStaysEscapedText) {
  struct Case {
    std::string time;
    std::string longForm;
    std::string shortForm;
  };
  // Seconds are cut, not rounded: 23:59:59 reads 23:59 and stays on 31 December. A month 13 or a
  // missing Z makes the whole text fall back.
  const std::vector<Case> cases = {
      {"2027-01-04T08:54:07.123456789Z", "4 January 2027, 08:54 UTC", "4 Jan 2027"},
      {"2026-12-31T23:59:59Z", "31 December 2026, 23:59 UTC", "31 Dec 2026"},
      {"2026-05-10T00:00Z", "10 May 2026, 00:00 UTC", "10 May 2026"},
      {"2026-13-10T00:00Z", "2026-13-10T00:00Z", "2026-13-10T00:00Z"},
      {"2026-05-10T00:00", "2026-05-10T00:00", "2026-05-10T00:00"},
      {"<b>2026-05-10T00:00Z", "&lt;b&gt;2026-05-10T00:00Z", "&lt;b&gt;2026-05-10T00:00Z"},
      {"2026-05-10T00:00<i>Z", "2026-05-10T00:00&lt;i&gt;Z", "2026-05-10T00:00&lt;i&gt;Z"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(controller::longDate(c.time), c.longForm) << c.time;
    EXPECT_EQ(controller::shortDate(c.time), c.shortForm) << c.time;
  }
}

}  // namespace
