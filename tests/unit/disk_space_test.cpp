/*
 * Checks how much disk space is held in reserve and when growth is refused. The arithmetic and the
 * error kinds are tested on plain values, the free-space figures and the refusal on a small tmpfs
 * that the fixture mounts and unmounts around each test. Where mounting fails those tests are
 * skipped, so a run without failures may not have covered them.
 */
#include "platform/disk_space.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::DiskReserve;

constexpr std::uint64_t MiB = 1 << 20;
constexpr std::uint64_t GiB = 1 << 30;

// An 8 MiB tmpfs of the test's own, mounted while it runs; mounting takes privileges.
class SmallFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=8m") != 0)
      GTEST_SKIP() << "can't mount a tmpfs here (" << std::strerror(errno)
                   << "): it takes root, or a namespace of one's own";
    mounted_ = true;
    fs::create_directory(folder());
  }
  void TearDown() override {
    // The unmount comes before dir_ is destroyed, as members outlive TearDown. MNT_DETACH takes
    // the mount off the path even if something still uses it.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }

  std::string folder() const { return (dir_.path() / "data").string(); }
  // A file of bytes in the folder.
  void fill(const std::string& name, std::uint64_t bytes) const {
    // The temporary stream is closed at the end of the statement, so the bytes are written before
    // the caller measures. A write that runs out of space throws nothing.
    std::ofstream(dir_.path() / "data" / name) << std::string(bytes, 'x');
  }

  test_support::TempDir dir_;
  bool mounted_ = false;
};

}  // namespace

TEST(DiskReserve, FivePercentAtMostOneGibibyte) {
  struct Case {
    DiskReserve reserve;
    std::uint64_t size, kept;
  };
  // 5 % of 20 GiB is exactly 1 GiB, where the cap takes over. The odd 7 bytes in the last row
  // would show a loss from dividing by 100 before multiplying.
  const std::vector<Case> cases = {
      {{}, 8 * MiB, 419430},  // 5 % of 8 MiB, rounded down
      {{}, 10 * GiB, 512 * MiB},
      {{}, 20 * GiB, 1 * GiB},
      {{}, 4096 * GiB, 1 * GiB},
      {{}, 0, 0},
      {{}, ~std::uint64_t(0), 1 * GiB},  // no overflow
      {{.percent = 0}, 10 * GiB, 0},
      {{.percent = 100, .maxBytes = ~std::uint64_t(0)}, 3 * GiB + 7, 3 * GiB + 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.reserve.bytesFor(c.size), c.kept) << c.size << " at " << c.reserve.percent << "%";
}

TEST(DiskReserve, AFullDiskIsANoSpaceErrorAsTheReserveIs) {
  EXPECT_TRUE(platform::systemError("write", "data/Home.txt", ENOSPC).isNoSpace());
  // An exhausted quota counts as a full disk too.
  EXPECT_TRUE(platform::systemError("write", "data/Home.txt", EDQUOT).isNoSpace());
  EXPECT_FALSE(platform::systemError("write", "data/Home.txt", EIO).isNoSpace());
}

TEST(DiskReserve, AFolderThatIsNotThereHasRoomAndNoSpaceToTell) {
  test_support::TempDir dir;
  std::string missing = (dir.path() / "data").string();
  auto space = platform::diskSpace(missing);
  ASSERT_FALSE(space);
  EXPECT_EQ(space.error().text(), "statvfs " + missing + ": no such file or directory");
  EXPECT_TRUE(space.error().isNotFound());
  // A folder that can't be measured doesn't block growth.
  EXPECT_TRUE(platform::checkRoomToGrow(missing).ok());
}

TEST_F(SmallFileSystem, TellsTheFreeSpaceOfTheFoldersFileSystem) {
  auto space = platform::diskSpace(folder());
  ASSERT_TRUE(space) << space.error().text();
  EXPECT_EQ(space->size, 8 * MiB);
  EXPECT_GT(space->available, 7 * MiB);
  fill("Big.txt", 4 * MiB);
  auto after = platform::diskSpace(folder());
  ASSERT_TRUE(after) << after.error().text();
  // The 64 KiB of tolerance leaves room for the file system's own bookkeeping.
  EXPECT_NEAR(static_cast<double>(space->available - after->available), 4.0 * MiB, 64 << 10);
}

TEST_F(SmallFileSystem, RefusesToGrowOnceNoMoreThanTheReserveIsFree) {
  struct Case {
    std::string name;
    std::uint64_t filled;  // bytes written before the check
    bool room;
  };
  // The reserve of 8 MiB is 0.4 MiB.
  const std::vector<Case> cases = {
      {"empty", 0, true},
      {"a megabyte and more free", 7 * MiB, true},
      {"under the reserve", 7 * MiB + 768 * 1024, false},
      {"full", 8 * MiB, false},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty folder; removing a file that isn't there is no error, so the
    // first round passes too. With 7 MiB and 768 KiB filled, at most 0.25 MiB is left, under the
    // reserve of 0.4 MiB.
    fs::remove(folder() + "/Big.txt");
    if (c.filled > 0) fill("Big.txt", c.filled);
    platform::Error err = platform::checkRoomToGrow(folder());
    EXPECT_EQ(err.ok(), c.room) << c.name << ": " << err.text();
    if (c.room) continue;
    EXPECT_TRUE(err.isNoSpace()) << c.name;
    EXPECT_TRUE(err.text().starts_with(folder() + ": ")) << err.text();
    EXPECT_TRUE(err.text().ends_with(" free, not more than the reserve of 0.4 MiB")) << err.text();
  }
  fs::remove(folder() + "/Big.txt");
  EXPECT_TRUE(platform::checkRoomToGrow(folder()).ok()) << "room again once the file is gone";
}
