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

namespace {

using test_support::IsOk;
using test_support::modeOf;

// Runs each test inside a fresh working directory that has a data/ folder.
class PageStore : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    std::filesystem::create_directory("data");
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  static std::vector<std::string> dataFiles() { return test_support::dataFiles("data"); }

  test_support::TempDir dir_;
  std::filesystem::path previous_;
};

}  // namespace

TEST_F(PageStore, SavesAndLoadsBodiesByteForByte) {
  for (std::string body : {std::string("hello"), std::string(""), std::string("a\r\nb\rc\n"),
                           std::string("nul\0byte\xff\xfe", 11), std::string(3 << 20, 'x')}) {
    ASSERT_THAT(model::Save(model::NewPage("Garden", body)), IsOk());
    EXPECT_EQ(test_support::readFileOrEmpty("data/Garden.txt"), body);
    auto p = model::LoadPage("Garden");
    ASSERT_THAT(p, IsOk());
    EXPECT_EQ(p->title, "Garden");
    EXPECT_EQ(p->body, body);
  }
  EXPECT_EQ(dataFiles(), std::vector<std::string>{"Garden.txt"});  // no temporary file left
}

TEST_F(PageStore, OverwritesWithAShorterTextCompletely) {
  ASSERT_THAT(model::Save(model::NewPage("Home", "a long first text")), IsOk());
  ASSERT_THAT(model::Save(model::NewPage("Home", "short")), IsOk());
  EXPECT_EQ(model::LoadPage("Home").value().body, "short");
}

TEST_F(PageStore, TitlesAreCaseSensitive) {
  ASSERT_THAT(model::Save(model::NewPage("home", "lower")), IsOk());
  ASSERT_THAT(model::Save(model::NewPage("Home", "upper")), IsOk());
  EXPECT_EQ(model::LoadPage("home").value().body, "lower");
  EXPECT_EQ(model::LoadPage("Home").value().body, "upper");
}

TEST_F(PageStore, NewFilesGet0600AndExistingFilesKeepTheirMode) {
  mode_t old = ::umask(022);
  ASSERT_THAT(model::Save(model::NewPage("Fresh", "x")), IsOk());
  EXPECT_EQ(modeOf("data/Fresh.txt"), 0600);
  ::chmod("data/Fresh.txt", 0644);
  ASSERT_THAT(model::Save(model::NewPage("Fresh", "y")), IsOk());
  EXPECT_EQ(modeOf("data/Fresh.txt"), 0644);
  ::umask(077 | 0200);  // the creation mask still applies to new files
  ASSERT_THAT(model::Save(model::NewPage("Masked", "z")), IsOk());
  EXPECT_EQ(modeOf("data/Masked.txt"), 0400);
  ::umask(old);
}

TEST_F(PageStore, MissingAndEmptyPages) {
  auto missing = model::LoadPage("Nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open data/Nothing.txt: no such file or directory");
  std::ofstream("data/Empty.txt").close();
  auto empty = model::LoadPage("Empty");
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->body, "");
}

TEST_F(PageStore, WithoutADataDirectoryEverySaveAndLoadFailsAndNothingIsCreated) {
  std::filesystem::remove_all("data");
  platform::Error err = model::Save(model::NewPage("Home", "text"));
  EXPECT_EQ(err.text(), "open data/Home.txt: no such file or directory");
  EXPECT_FALSE(model::LoadPage("Home"));
  EXPECT_FALSE(std::filesystem::exists("data"));
}

TEST_F(PageStore, AFailedSaveKeepsTheOldPageWhole) {
  ASSERT_THAT(model::Save(model::NewPage("Kept", "the old text")), IsOk());
  // A file-size limit makes the write fail part-way, for root as for anyone.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small{4096, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  platform::Error err = model::Save(model::NewPage("Kept", std::string(1 << 20, 'n')));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  // The revision is written first, so that is where it fails.
  EXPECT_EQ(err.text(), "write data/.history/Kept/new.txt: file too large");
  EXPECT_EQ(model::LoadPage("Kept").value().body, "the old text");
  EXPECT_EQ(dataFiles(), std::vector<std::string>{"Kept.txt"});
  EXPECT_EQ(model::History("Kept").value().size(), 1u);
}

TEST_F(PageStore, ConcurrentReadersSeeOneWholeVersion) {
  const std::string a(1 << 20, 'a'), b(1 << 19, 'b');
  ASSERT_THAT(model::Save(model::NewPage("Busy", a)), IsOk());
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i)
      EXPECT_THAT(model::Save(model::NewPage("Busy", i % 2 ? a : b)), IsOk());
    stop = true;
  });
  while (!stop) {
    auto p = model::LoadPage("Busy");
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
    savers.emplace_back([t, &failed] {
      for (int i = 0; i < 10; ++i) {
        std::string title = "Page" + std::to_string(t);
        if (!model::Save(model::NewPage(title, title + " v" + std::to_string(i))).ok()) ++failed;
      }
    });
  }
  for (auto& saver : savers) saver.join();
  EXPECT_EQ(failed, 0);
  for (int t = 0; t < 32; ++t) {
    std::string title = "Page" + std::to_string(t);
    EXPECT_EQ(test_support::readFileOrEmpty("data/" + title + ".txt"), title + " v9");
  }
  EXPECT_EQ(dataFiles().size(), 32u);  // no temporary file left
}
