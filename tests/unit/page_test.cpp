/*
 * Exercises saving and loading pages as files under data/, down to bytes, modes and directory
 * entries. Saves go through the site's page store and loads through model::LoadPage, while helpers
 * look at the same folder directly. Some tests change the umask, the file-size limit or a signal
 * handler; these belong to the whole process, so they are put back before the test ends. The last
 * two run threads together to show that a page is replaced as a whole.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "model/history.h"
#include "model/page.h"
#include "support/files.h"
#include "support/is_ok.h"
#include "support/temp_dir.h"
#include "support/temp_site.h"

namespace {

using test_support::IsOk;
using test_support::modeOf;

// Runs each test on a fresh site that has a data/ folder.
class PageStore : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) const { return temp_.at(relative); }
  platform::Error save(const model::Page& p) { return temp_.pages().Save(p); }
  platform::Result<model::Page> load(const std::string& title) {
    return model::LoadPage(temp_.site(), title);
  }

  // Hides the function of the same name brought in above, so the call has to be qualified or it
  // would find this member again.
  mode_t modeOf(const std::string& relative) const { return test_support::modeOf(at(relative)); }
  std::vector<std::string> dataFiles() const { return test_support::dataFiles(at("data")); }

  test_support::TempSite temp_;
};

}  // namespace

TEST_F(PageStore, SavesAndLoadsBodiesByteForByte) {
  // The explicit length carries the string past its embedded NUL; its 11 bytes are the ten written
  // out and the literal's closing NUL. The last body is 3 MiB, and the empty one must overwrite
  // the text before it.
  for (std::string body : {std::string("hello"), std::string(""), std::string("a\r\nb\rc\n"),
                           std::string("nul\0byte\xff\xfe", 11), std::string(3 << 20, 'x')}) {
    ASSERT_THAT(save(model::NewPage("Garden", body)), IsOk());
    EXPECT_EQ(test_support::readFileOrEmpty(at("data/Garden.txt")), body);
    auto p = load("Garden");
    ASSERT_THAT(p, IsOk());
    EXPECT_EQ(p->title, "Garden");
    EXPECT_EQ(p->body, body);
  }
  EXPECT_EQ(dataFiles(), std::vector<std::string>{"Garden.txt"});  // no temporary file left
}

TEST_F(PageStore, OverwritesWithAShorterTextCompletely) {
  ASSERT_THAT(save(model::NewPage("Home", "a long first text")), IsOk());
  ASSERT_THAT(save(model::NewPage("Home", "short")), IsOk());
  EXPECT_EQ(load("Home").value().body, "short");
}

TEST_F(PageStore, TitlesAreCaseSensitive) {
  ASSERT_THAT(save(model::NewPage("home", "lower")), IsOk());
  ASSERT_THAT(save(model::NewPage("Home", "upper")), IsOk());
  EXPECT_EQ(load("home").value().body, "lower");
  EXPECT_EQ(load("Home").value().body, "upper");
}

TEST_F(PageStore, NewFilesGet0600AndExistingFilesKeepTheirMode) {
  // Under this mask a file created with 0666 would come out as 0644, so the 0600 below must be
  // asked for by the save itself.
  mode_t old = ::umask(022);
  ASSERT_THAT(save(model::NewPage("Fresh", "x")), IsOk());
  EXPECT_EQ(modeOf("data/Fresh.txt"), 0600);
  ::chmod(at("data/Fresh.txt").c_str(), 0644);
  ASSERT_THAT(save(model::NewPage("Fresh", "y")), IsOk());
  EXPECT_EQ(modeOf("data/Fresh.txt"), 0644);
  ::umask(077 | 0200);  // the creation mask still applies to new files
  ASSERT_THAT(save(model::NewPage("Masked", "z")), IsOk());
  // 0600 without the bits of mask 0277 leaves 0400.
  EXPECT_EQ(modeOf("data/Masked.txt"), 0400);
  ::umask(old);
}

TEST_F(PageStore, MissingAndEmptyPages) {
  auto missing = load("Nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "open " + at("data/Nothing.txt") + ": no such file or directory");
  // Made by hand rather than by a save: an empty file is a page with an empty body, unlike a
  // missing one, which is an error.
  std::ofstream(at("data/Empty.txt")).close();
  auto empty = load("Empty");
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->body, "");
}

TEST_F(PageStore, WithoutADataDirectoryEverySaveAndLoadFailsAndNothingIsCreated) {
  // The save must report the missing folder rather than create it, which the last check confirms.
  std::filesystem::remove_all(at("data"));
  platform::Error err = save(model::NewPage("Home", "text"));
  EXPECT_EQ(err.text(), "open " + at("data/Home.txt") + ": no such file or directory");
  EXPECT_FALSE(load("Home"));
  EXPECT_FALSE(std::filesystem::exists(at("data")));
}

TEST_F(PageStore, AFailedSaveKeepsTheOldPageWhole) {
  ASSERT_THAT(save(model::NewPage("Kept", "the old text")), IsOk());
  // A file-size limit makes the write fail part-way, for root as for anyone.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // By default SIGXFSZ ends the process; ignored, it lets the write return the error "file too
  // large" instead.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Lowers the soft limit to 4096 bytes, far below the 1 MiB body. The hard limit stays as it was,
  // so that the soft one can be raised again afterwards.
  rlimit small{4096, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  platform::Error err = save(model::NewPage("Kept", std::string(1 << 20, 'n')));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  // The revision is written first, so that is where it fails.
  EXPECT_EQ(err.text(), "write " + at("data/.history/Kept/new.txt") + ": file too large");
  EXPECT_EQ(load("Kept").value().body, "the old text");
  // The listing leaves out .history, and any temporary file left in data/ by the failed save would
  // show in it.
  EXPECT_EQ(dataFiles(), std::vector<std::string>{"Kept.txt"});
  // The one revision is that of the first save; the half-written one must not count.
  EXPECT_EQ(model::History(temp_.site(), "Kept").value().size(), 1u);
}

TEST_F(PageStore, ConcurrentReadersSeeOneWholeVersion) {
  // The two versions differ in letter and in length, 1 MiB against 512 KiB, so a mixed or cut-off
  // read equals neither.
  const std::string a(1 << 20, 'a'), b(1 << 19, 'b');
  ASSERT_THAT(save(model::NewPage("Busy", a)), IsOk());
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) EXPECT_THAT(save(model::NewPage("Busy", i % 2 ? a : b)), IsOk());
    stop = true;
  });
  while (!stop) {
    auto p = load("Busy");
    // A failed load counts as torn too: the page must not go missing for a moment while it is
    // replaced.
    if (!p || (p->body != a && p->body != b)) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(PageStore, SavesFromManyThreadsAtOnceAllLandWhole) {
  // Saves running together share flushes of data/; every one must still return and be stored.
  std::vector<std::thread> savers;
  std::atomic<int> failed{0};
  for (int t = 0; t < 32; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run.
    savers.emplace_back([this, t, &failed] {
      for (int i = 0; i < 10; ++i) {
        std::string title = "Page" + std::to_string(t);
        if (!save(model::NewPage(title, title + " v" + std::to_string(i))).ok()) ++failed;
      }
    });
  }
  for (auto& saver : savers) saver.join();
  EXPECT_EQ(failed, 0);
  for (int t = 0; t < 32; ++t) {
    std::string title = "Page" + std::to_string(t);
    // A single thread writes each title and does so in order, so version 9 must be the one that
    // stays.
    EXPECT_EQ(test_support::readFileOrEmpty(at("data/") + title + ".txt"), title + " v9");
  }
  EXPECT_EQ(dataFiles().size(), 32u);  // no temporary file left
}
