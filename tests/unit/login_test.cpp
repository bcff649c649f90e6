/*
 * Checks which targets isLocalPath lets a login go on to: paths that stay on this site, and no
 * text that a browser could resolve to another host.
 */
#include "controller/routes/login.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace controller {

TEST(LoginNext, OnlyPathsOnThisSiteAreFollowed) {
  struct Case {
    std::string next;
    bool local;
  };
  // Browsers read a backslash as a slash and drop tabs and line breaks, so a tab between two
  // slashes would leave //evil.example, which names a host. The last case gives its length, 9, to
  // keep the NUL inside.
  const std::vector<Case> cases = {
      {"/", true},
      {"/edit/Garden", true},
      {"/view/Garden?x=1#top", true},
      {"/.//evil.example", true},  // cleaned to /evil.example, a path here
      {"/caf\xc3\xa9", true},
      {"", false},
      {"edit/Garden", false},
      {"//evil.example/", false},
      {"/\\evil.example", false},
      {"/./\\evil.example", false},
      {"/x\\..\\..\\evil.example", false},
      {"https://evil.example/", false},
      {"javascript:alert(1)", false},
      {"/\t/evil.example", false},
      {"/\n/evil.example", false},
      {"/view/A\r\nSet-Cookie: x=1", false},
      {"/ /evil.example", false},
      {"/\x7f", false},
      {std::string("/view/A\0B", 9), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLocalPath(c.next), c.local) << c.next;
}

}  // namespace controller
