// Opening served files: path tricks are refused before the file system is asked, and the file
// system's own tricks (links out, FIFOs, folders) are refused when it is.
#include "platform/http/static_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "support/is_ok.h"
#include "support/temp_dir.h"

namespace platform::http {
namespace {

namespace fs = std::filesystem;
using test_support::IsOk;

TEST(ServablePath, PathTricks) {
  struct Case {
    std::string_view path;
    bool servable;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"style.css", true},
      {"fonts/Inter.woff2", true},
      {"a/b/c/d.png", true},
      {"with space.txt", true},
      {"a..b.txt", true},  // dots inside a name are no ".."
      {"", false},
      {"/", false},
      {"/etc/passwd", false},
      {"..", false},
      {"../site/.env", false},
      {"a/../../etc/passwd", false},
      {"a/..", false},
      {"a/../b.css", false},  // cleans to b.css, but only the clean spelling is served
      {"./style.css", false},
      {"a/./b.css", false},
      {"a//b.css", false},
      {"fonts/", false},
      {".env", false},
      {".git/config", false},
      {"a/.hidden/b.css", false},
      {".well-known/x", false},
      {"...", false},
      {"style.css\0.png"sv, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isServablePath(c.path), c.servable) << c.path;
}

// A static folder with a few of everything, and a secret beside it.
class ServedFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.write("static/style.css", "body{}");
    dir_.write("static/fonts/Inter.woff2", "font");
    dir_.write("static/.env", "secret");
    dir_.write("secret.txt", "secret");
    fs::create_directory(dir_.path() / "static/empty");
    fs::create_symlink("style.css", dir_.path() / "static/alias.css");
    fs::create_symlink("../fonts", dir_.path() / "static/empty/up");
    fs::create_symlink("../secret.txt", dir_.path() / "static/out.txt");
    fs::create_symlink(dir_.path() / "secret.txt", dir_.path() / "static/absolute.txt");
    fs::create_symlink("/etc", dir_.path() / "static/etc");
    fs::create_symlink("missing.css", dir_.path() / "static/dangling.css");
    ASSERT_EQ(mkfifo((dir_.path() / "static/pipe").c_str(), 0600), 0);
    bindSocket(dir_.path() / "static/socket");
    auto root = openServedFolder((dir_.path() / "static").string());
    ASSERT_THAT(root, IsOk());
    root_ = std::move(*root);
  }

  void bindSocket(const fs::path& path) {
    socket_ = FileDescriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(socket_.valid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }

  static std::string contentOf(const ServedFile& file) {
    std::string content(static_cast<std::size_t>(file.stat.st_size), '\0');
    EXPECT_EQ(pread(file.fd.get(), content.data(), content.size(), 0), file.stat.st_size);
    return content;
  }

  test_support::TempDir dir_;
  FileDescriptor root_;
  FileDescriptor socket_;
};

TEST_F(ServedFileTest, OpensOnlyRegularFilesInsideTheFolder) {
  using Open = std::function<Result<ServedFile>(int, std::string_view)>;
  struct Case {
    std::string_view path;
    std::string_view content;     // empty: refused as not found
    std::string_view bySegments;  // what the opening without openat2 gives, when it differs
  };
  const Case cases[] = {
      {"style.css", "body{}", "body{}"},
      {"fonts/Inter.woff2", "font", "font"},
      // A link that stays inside is followed; one segment at a time, no link is.
      {"alias.css", "body{}", ""},
      {"empty/up/Inter.woff2", "font", ""},
      // Links out of the folder, relative or absolute, and a dangling one.
      {"out.txt", "", ""},
      {"absolute.txt", "", ""},
      {"etc/passwd", "", ""},
      {"dangling.css", "", ""},
      // Not regular files: none blocks, none is listed.
      {"pipe", "", ""},
      {"socket", "", ""},
      {"empty", "", ""},
      {"fonts", "", ""},
      // Missing, or through a file as if it were a folder.
      {"none.css", "", ""},
      {"style.css/x", "", ""},
      // Path tricks never reach the file system.
      {".env", "", ""},
      {"../secret.txt", "", ""},
      {"fonts/../style.css", "", ""},
  };
  for (const Case& c : cases) {
    for (auto [how, open, expected] :
         {std::tuple<const char*, Open, std::string_view>{"openat2", openServedFile, c.content},
          {"by segments", openServedFileBySegments, c.bySegments}}) {
      auto file = open(root_.get(), c.path);
      if (expected.empty()) {
        ASSERT_FALSE(file) << how << ' ' << c.path;
        EXPECT_TRUE(file.error().isNotFound()) << how << ' ' << file.error().text();
        EXPECT_TRUE(file.error().text().starts_with("open " + std::string(c.path) + ": "))
            << file.error().text();
      } else {
        ASSERT_THAT(file, IsOk()) << how << ' ' << c.path;
        EXPECT_TRUE(S_ISREG(file->stat.st_mode));
        EXPECT_EQ(contentOf(*file), expected) << how << ' ' << c.path;
      }
    }
  }
}

TEST_F(ServedFileTest, RefusalsSayWhy) {
  EXPECT_EQ(openServedFile(root_.get(), "pipe").error().text(), "open pipe: not a regular file");
  EXPECT_EQ(openServedFile(root_.get(), "empty").error().text(), "open empty: not a regular file");
  EXPECT_EQ(openServedFile(root_.get(), ".env").error().text(), "open .env: not a servable path");
  EXPECT_EQ(openServedFile(root_.get(), "none.css").error().text(),
            "open none.css: no such file or directory");
  EXPECT_EQ(openServedFile(root_.get(), "out.txt").error().text(),
            "open out.txt: invalid cross-device link");
  auto missing = openServedFolder((dir_.path() / "nothing").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
}

// What the file was when opened is what is served, though the path is replaced meanwhile.
TEST_F(ServedFileTest, TheOpenFileOutlivesAReplacement) {
  auto file = openServedFile(root_.get(), "style.css");
  ASSERT_THAT(file, IsOk());
  dir_.write("static/new.css", "p{}");
  fs::rename(dir_.path() / "static/new.css", dir_.path() / "static/style.css");
  EXPECT_EQ(contentOf(*file), "body{}");
  auto again = openServedFile(root_.get(), "style.css");
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(contentOf(*again), "p{}");
  EXPECT_NE(again->stat.st_ino, file->stat.st_ino);
}

}  // namespace
}  // namespace platform::http
