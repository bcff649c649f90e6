// Whole-file reads: every size comes back whole, on either side of what the first read takes.
#include "platform/file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace platform {
namespace {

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

}  // namespace
}  // namespace platform
