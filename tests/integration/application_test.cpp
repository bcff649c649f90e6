// The application as main builds it, in this process: everything it starts ends with it, and
// two of them on two sites share nothing.
#include "app/application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/app_site.h"
#include "support/http_client.h"

namespace ts = test_support;
namespace fs = std::filesystem;

namespace {

const std::string urlEncoded = "Content-Type: application/x-www-form-urlencoded\r\n";

// Counts by walking the folder once; "." and ".." are not entries. A folder that can't be opened
// throws, which fails the test that asked.
std::size_t entriesOf(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Threads and open descriptors of this process.
std::pair<std::size_t, std::size_t> processCounts() {
  // Walking /proc/self/fd opens a descriptor that is itself counted. It is there in every call, so
  // two results can be compared but neither is the exact number.
  return {entriesOf("/proc/self/task"), entriesOf("/proc/self/fd")};
}

TEST(Application, StopsEveryThreadItStartedAndLeavesNoDescriptorOpen) {
  const auto before = processCounts();
  // Both rounds compare with the one count taken before the first site, so what round 0 leaves
  // behind is not hidden by a new baseline.
  for (int round = 0; round < 2; ++round) {
    auto site = std::make_unique<ts::InProcessSite>();
    ASSERT_TRUE(site->ready);
    EXPECT_EQ(ts::request(site->port(), "POST", "/save/Doc", "body=text", urlEncoded).status, 302);
    EXPECT_EQ(ts::request(site->port(), "GET", "/view/Doc").status, 200);
    EXPECT_EQ(ts::request(site->port(), "GET", "/search/?q=text").status, 200);
    // Without more threads while the site runs, equal counts after it ends would prove nothing.
    EXPECT_GT(processCounts().first, before.first);
    site.reset();
    // The count must follow reset(), which destroys the site; the pair compares threads and
    // descriptors together.
    EXPECT_EQ(processCounts(), before) << "round " << round;
  }
}

TEST(Application, TwoSitesInOneProcessShareNoPagesRoutesOrLinks) {
  ts::InProcessSite a, b;
  ASSERT_TRUE(a.ready && b.ready);
  ASSERT_NE(a.port(), b.port());
  // Pond is saved on a alone, while both sites get the same Garden text, "see [[Pond]]" once
  // decoded. The links can then differ only by which pages each site finds.
  ASSERT_EQ(ts::request(a.port(), "POST", "/save/Pond", "body=frogs", urlEncoded).status, 302);
  ASSERT_EQ(
      ts::request(a.port(), "POST", "/save/Garden", "body=see+%5B%5BPond%5D%5D", urlEncoded).status,
      302);
  ASSERT_EQ(
      ts::request(b.port(), "POST", "/save/Garden", "body=see+%5B%5BPond%5D%5D", urlEncoded).status,
      302);
  EXPECT_EQ(ts::request(b.port(), "GET", "/view/Pond").status, 302);  // to its edit form
  auto inA = ts::request(a.port(), "GET", "/view/Garden").body;
  auto inB = ts::request(b.port(), "GET", "/view/Garden").body;
  EXPECT_NE(inA.find("<a href=\"/view/Pond\">Pond</a>"), std::string::npos) << inA;
  EXPECT_NE(inB.find("<a class=\"missing\" href=\"/view/Pond\">Pond</a>"), std::string::npos)
      << inB;
  EXPECT_TRUE(fs::exists(a.dir().path() / "data/Pond.txt"));
  EXPECT_FALSE(fs::exists(b.dir().path() / "data/Pond.txt"));
}

}  // namespace
