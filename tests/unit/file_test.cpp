// Whole-file reads: every size comes back whole, on either side of what the first read takes,
// and a file kept open reads as the path names it now.
#include "platform/fs/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "platform/fs/fd.h"
#include "platform/fs/open_file.h"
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

// A UNIX socket bound at path, open while the value lives.
FileDescriptor bindSocket(const std::string& path) {
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Whatever is at a path that is no regular file fails at once, by every read: a FIFO without a
// writer, a device, a socket, a folder. Each read runs off the test's thread, and a read that
// waits is let go of after 5 s by opening the FIFO's other end.
TEST(ReadFile, OnlyRegularFilesAreReadAndNoneIsWaitedFor) {
  test_support::TempDir dir;
  auto at = [&](const char* name) { return (dir.path() / name).string(); };
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", at("device"));
  FileDescriptor socket = bindSocket(at("socket"));
  fs::create_directory(at("folder"));
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {at("fifo"), "open " + at("fifo") + ": not a regular file"},
      {at("device"), "open " + at("device") + ": not a regular file"},
      {at("socket"), "open " + at("socket") + ": no such device or address"},
      {at("folder"), "read " + at("folder") + ": is a directory"},
  };
  using Read = std::function<Result<std::string>(const std::string&)>;
  const std::pair<const char*, Read> reads[] = {
      {"readFile", readFile},
      {"readFileOften", readFileOften},
      {"readPrefix", [](const std::string& path) { return readPrefix(path, 16); }},
      {"openToRead",
       [](const std::string& path) -> Result<std::string> {
         auto fd = openToRead(path);
         if (!fd) return std::unexpected(fd.error());
         return std::string("opened");
       }},
  };
  for (const auto& c : cases) {
    for (const auto& [name, read] : reads) {
      auto pending = std::async(std::launch::async, read, c.path);
      if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        FileDescriptor writer(::open(at("fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        ADD_FAILURE() << name << " waited on " << c.path;
      }
      auto result = pending.get();
      ASSERT_FALSE(result) << name << " read " << c.path;
      EXPECT_EQ(result.error().text(), c.error) << name;
      EXPECT_FALSE(result.error().isNotFound()) << name << " " << c.path;
    }
    EXPECT_FALSE(fileHolds(c.path, "")) << c.path;
  }
  // Not following the link refuses it as a link, as before.
  EXPECT_EQ(readFileNotLinkOften(at("device")).error().text(),
            "open " + at("device") + ": too many levels of symbolic links");
  EXPECT_EQ(readFileNotLinkOften(at("fifo")).error().text(), cases[0].error);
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

// Once a file has been left alone for a second its bytes are kept with its stamp; an edit in
// place of the same length, right after that or right after another edit, still shows at once.
TEST(ReadFileOften, KeptBytesGiveWayToAnyLaterEdit) {
  test_support::TempDir dir;
  const std::string path = (dir.path() / "t.html").string();
  dir.write("t.html", "aaa");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (const char* same : {"first", "kept"}) {
    auto read = readFileOften(path);
    ASSERT_TRUE(read) << same;
    EXPECT_EQ(*read, "aaa") << same;
  }
  for (const char* edit : {"bbb", "ccc", "ddd"}) {
    dir.write("t.html", edit);
    auto read = readFileOften(path);
    ASSERT_TRUE(read) << edit;
    EXPECT_EQ(*read, edit);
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

// The descriptors of this process open on the file with st's device and inode.
int descriptorsTo(const struct stat& file) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    struct stat st{};
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == file.st_dev &&
        st.st_ino == file.st_ino)
      ++count;
  }
  return count;
}

// A thread that reads nothing more still lets go of its kept files once they are removed, or
// once their paths name other files, and keeps those still there.
TEST(ReadFileOften, RemovedFilesAndFilesNamedElsewhereAreLetGoOf) {
  test_support::TempDir dir;
  auto at = [&](const char* name) { return (dir.path() / name).string(); };
  dir.write("removed", "1");
  dir.write("moved", "2");
  dir.write("kept", "3");
  auto stamp = [&](const char* name) {
    struct stat st{};
    EXPECT_EQ(::stat(at(name).c_str(), &st), 0);
    return st;
  };
  const struct stat removed = stamp("removed"), moved = stamp("moved"), kept = stamp("kept");

  std::promise<void> done;
  std::promise<void> readAll;
  std::thread reader([&] {
    EXPECT_TRUE(readFileOften(at("removed")));
    EXPECT_TRUE(readFileNotLinkOften(at("moved")));
    EXPECT_TRUE(readFileOften(at("kept")));
    readAll.set_value();
    done.get_future().wait();  // holding its kept files, reading nothing
  });
  readAll.get_future().wait();
  EXPECT_EQ(descriptorsTo(removed), 1);
  EXPECT_EQ(descriptorsTo(moved), 1);
  fs::remove(at("removed"));
  fs::rename(at("moved"), at("moved-aside"));
  dir.write("moved", "another file");

  // The sweep runs at most once a second: a bounded wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((descriptorsTo(removed) > 0 || descriptorsTo(moved) > 0) &&
         std::chrono::steady_clock::now() < deadline) {
    letGoOfRemovedFiles();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(descriptorsTo(removed), 0);
  EXPECT_EQ(descriptorsTo(moved), 0);
  EXPECT_EQ(descriptorsTo(kept), 1);
  done.set_value();
  reader.join();
  EXPECT_EQ(descriptorsTo(kept), 0);
}

}  // namespace
}  // namespace platform
