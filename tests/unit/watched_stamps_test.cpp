// Stamps kept while the change notices prove them current: whatever happens to a file or to a
// folder on its way, the next request's stamp is the one a stat takes then.
#include "platform/fs/watched_stamps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The same answer as a stat now: the same stamp, or a failure of the same kind.
void expectAsStatNow(const std::string& path, bool follow, const std::string& step) {
  auto kept = follow ? statFileOften(path) : statLinkOften(path);
  auto now = follow ? statFile(path) : statLink(path);
  ASSERT_EQ(kept.has_value(), now.has_value()) << step;
  if (now)
    EXPECT_TRUE(*kept == *now) << step;
  else
    EXPECT_EQ(kept.error().text(), now.error().text()) << step;
}

TEST(WatchedStamps, EachRequestSeesEveryChangeMadeBeforeIt) {
  test_support::TempDir dir;
  const fs::path root = dir.path();
  if (!noticesChangesIn(root.string())) GTEST_SKIP() << root << ": no change notices there";
  const std::string file = (root / "pages" / "a.txt").string();
  const std::string folder = (root / "pages").string();
  std::string grown = "x";
  auto grow = [&] { return grown += "x"; };
  struct Step {
    const char* change;
    std::function<void()> make;
  } steps[] = {
      {"first",
       [&] {
         fs::create_directory(root / "pages");
         dir.write("pages/a.txt", grow());
       }},
      {"nothing", [] {}},
      {"written in place", [&] { dir.write("pages/a.txt", grow()); }},
      {"mode changed", [&] { fs::permissions(file, fs::perms::owner_read); }},
      {"renamed over",
       [&] {
         dir.write("pages/new", grow());
         fs::rename(root / "pages" / "new", file);
       }},
      {"removed", [&] { fs::remove(file); }},
      {"made again", [&] { dir.write("pages/a.txt", grow()); }},
      {"its folder renamed away, another put there",
       [&] {
         fs::rename(root / "pages", root / "old");
         fs::create_directory(root / "pages");
         dir.write("pages/a.txt", grow() + "yy");
       }},
      {"a file written in the folder moved away", [&] { dir.write("old/a.txt", grow()); }},
      {"its folder removed", [&] { fs::remove_all(root / "pages"); }},
      {"made with its folder",
       [&] {
         fs::create_directory(root / "pages");
         dir.write("pages/a.txt", grow());
       }},
      {"a link in its place",
       [&] {
         fs::remove(file);
         fs::create_symlink(root / "old" / "a.txt", file);
       }},
      {"the link's target written", [&] { dir.write("old/a.txt", grow()); }},
  };
  for (const Step& step : steps) {
    step.make();
    RequestScope request;
    for (bool follow : {true, false}) {
      expectAsStatNow(file, follow, std::string(step.change) + (follow ? "" : ", not followed"));
      expectAsStatNow(folder, follow, std::string(step.change) + ", the folder");
    }
  }
}

TEST(WatchedStamps, ChangesMadeDuringARequestShowInIt) {
  test_support::TempDir dir;
  if (!noticesChangesIn(dir.path().string())) GTEST_SKIP() << "no change notices there";
  const std::string file = (dir.path() / "a.txt").string();
  dir.write("a.txt", "one");
  RequestScope request;
  ASSERT_TRUE(statFileOften(file));
  // By this process, through platform/fs: the very next look sees it.
  ASSERT_TRUE(renameFile(file, file + ".moved").ok());
  expectAsStatNow(file, true, "renamed by this process");
  ASSERT_TRUE(renameFile(file + ".moved", file).ok());
  expectAsStatNow(file, true, "renamed back");
  // By another thread: at the latest in the next request.
  std::thread([&] { dir.write("a.txt", "written by another thread"); }).join();
  RequestScope next;
  expectAsStatNow(file, true, "written by another thread");
}

TEST(WatchedStamps, OutsideARequestEveryLookIsAStatAndNothingIsKept) {
  test_support::TempDir dir;
  const std::string file = (dir.path() / "a.txt").string();
  dir.write("a.txt", "one");
  EXPECT_EQ(watchedGeneration(), 0U);
  {
    RequestScope request;
    ASSERT_TRUE(statFileOften(file));
    EXPECT_NE(watchedGeneration(), 0U);
  }
  dir.write("a.txt", "longer than one");
  expectAsStatNow(file, true, "after the request");
  EXPECT_EQ(watchedGeneration(), 0U);
}

// Within a request the generation stays put unless this process changes a file; the next
// request moves it for a change made meanwhile.
TEST(WatchedStamps, TheGenerationMovesWithAChangeNoticed) {
  test_support::TempDir dir;
  if (!noticesChangesIn(dir.path().string())) GTEST_SKIP() << "no change notices there";
  const std::string file = (dir.path() / "a.txt").string();
  dir.write("a.txt", "one");
  std::uint64_t before = 0;
  {
    RequestScope request;
    ASSERT_TRUE(statFileOften(file));
    before = watchedGeneration();
    ASSERT_TRUE(statFileOften(file));
    EXPECT_EQ(watchedGeneration(), before) << "nothing changed";
  }
  dir.write("a.txt", "two");
  RequestScope request;
  EXPECT_NE(watchedGeneration(), before);
}

}  // namespace
}  // namespace platform
