// Whole-file reads: every size comes back whole, on either side of what the first read takes,
// and a file kept open reads as the path names it now.
#include "platform/fs/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <thread>

#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string bytesOfSize(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

TEST(ReadFile, ReturnsEveryByteWhateverTheSize) {
  test_support::TempDir dir;
  const std::size_t room = 64 << 10;  // what one read takes at first
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, room - 1, room, room + 1, 5 * room + 3}) {
    std::string bytes = bytesOfSize(size);
    dir.write("f", bytes);
    auto read = readFile((dir.path() / "f").string());
    ASSERT_TRUE(read) << size;
    EXPECT_EQ(read->size(), size);
    EXPECT_TRUE(*read == bytes) << size;
    auto notLink = readFileNotLink((dir.path() / "f").string());
    ASSERT_TRUE(notLink) << size;
    EXPECT_TRUE(*notLink == bytes) << size;
  }
}

TEST(ReadFile, FailuresNameTheStepAndThePath) {
  test_support::TempDir dir;
  auto missing = readFile((dir.path() / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
  EXPECT_EQ(missing.error().text(),
            "open " + (dir.path() / "none").string() + ": no such file or directory");
  auto directory = readFile(dir.path().string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().text(), "read " + dir.path().string() + ": is a directory");
}

// A file read often is kept open between reads: each read still gives the bytes the path names
// at that moment, through every kind of change to the file or to what the path names.
TEST(ReadFileOften, EachReadGivesWhatThePathHoldsThenWithOrWithoutFollowingLinks) {
  test_support::TempDir dir;
  const std::string path = (dir.path() / "t.html").string();
  const std::string big = bytesOfSize((64 << 10) * 2 + 5);
  auto replaceWith = [&](const std::string& bytes) {
    dir.write("new", bytes);
    fs::rename(dir.path() / "new", path);
  };
  struct Step {
    const char* change;
    std::function<void()> make;
    std::string expected;  // empty: the read fails as readFile's does
  } steps[] = {
      {"first", [&] { dir.write("t.html", "one"); }, "one"},
      {"again", [] {}, "one"},
      {"in place, same length", [&] { dir.write("t.html", "two"); }, "two"},
      {"in place, longer than one read", [&] { dir.write("t.html", big); }, big},
      {"in place, shorter", [&] { dir.write("t.html", "3"); }, "3"},
      {"renamed over", [&] { replaceWith("four"); }, "four"},
      {"removed", [&] { fs::remove(path); }, ""},
      {"back", [&] { dir.write("t.html", "five"); }, "five"},
      {"a link to another file",
       [&] {
         dir.write("other", "six");
         fs::remove(path);
         fs::create_symlink(dir.path() / "other", path);
       },
       "six"},
      {"the link's target renamed over",
       [&] {
         dir.write("new", "seven");
         fs::rename(dir.path() / "new", dir.path() / "other");
       },
       "seven"},
      {"a directory",
       [&] {
         fs::remove(path);
         fs::create_directory(path);
       },
       ""},
  };
  for (const Step& step : steps) {
    step.make();
    auto read = readFileOften(path);
    auto plain = readFile(path);
    if (step.expected.empty()) {
      ASSERT_FALSE(read) << step.change;
      ASSERT_FALSE(plain) << step.change;
      EXPECT_EQ(read.error().text(), plain.error().text()) << step.change;
      EXPECT_EQ(read.error().isNotFound(), plain.error().isNotFound()) << step.change;
    } else {
      ASSERT_TRUE(read) << step.change << ": " << read.error().text();
      EXPECT_TRUE(read.value() == step.expected) << step.change;
    }
    // Not following a link: as readFileNotLink, whatever the path holds.
    auto notLink = readFileNotLinkOften(path);
    auto plainNotLink = readFileNotLink(path);
    ASSERT_EQ(notLink.has_value(), plainNotLink.has_value()) << step.change;
    if (plainNotLink) {
      EXPECT_TRUE(notLink.value() == plainNotLink.value()) << step.change;
    } else {
      EXPECT_EQ(notLink.error().text(), plainNotLink.error().text()) << step.change;
    }
  }
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

TEST(ReadFileOften, AThreadsKeptFilesCloseWithIt) {
  test_support::TempDir dir;
  dir.write("a", "1");
  dir.write("b", "2");
  std::size_t before = openDescriptors();
  std::thread([&] {
    EXPECT_TRUE(readFileOften((dir.path() / "a").string()));
    EXPECT_TRUE(readFileNotLinkOften((dir.path() / "b").string()));
    EXPECT_EQ(openDescriptors(), before + 2);
  }).join();
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace platform
