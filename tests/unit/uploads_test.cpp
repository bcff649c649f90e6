// The upload store on its own: versions kept through replaces and deletes, writers on one
// folder (each with its own store, as separate processes have) agreeing, and the leftovers of
// an upload cut off.
#include "model/uploads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "support/is_ok.h"
#include "support/temp_dir.h"

namespace model {
namespace {

namespace fs = std::filesystem;
using test_support::IsOk;

class UploadStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir.path() / "data"); }

  std::string folder() const { return (dir.path() / "data/.files/").string(); }

  // Stores bytes as name through store.
  platform::Result<UploadVersion> put(const UploadStore& store, const std::string& name,
                                      const std::string& bytes) const {
    auto file = store.startUpload();
    if (!file) return std::unexpected(file.error());
    if (auto error = file->write(bytes)) return std::unexpected(error);
    if (auto error = file->finish()) return std::unexpected(error);
    return store.put(name, *file);
  }

  test_support::TempDir dir;
  boost::asio::thread_pool pool{1};
  UploadStore store{folder(), pool};
};

TEST_F(UploadStoreTest, KeepsEveryVersionAndListsDeletedFiles) {
  ASSERT_THAT(put(store, "a.txt", "one"), IsOk());
  ASSERT_THAT(put(store, "a.txt", "three"), IsOk());
  ASSERT_THAT(put(store, "b.png", "png"), IsOk());
  ASSERT_THAT(store.remove("b.png"), IsOk());
  EXPECT_TRUE(store.remove("b.png").isNotFound());
  EXPECT_TRUE(store.remove("c.txt").isNotFound());
  EXPECT_TRUE(store.remove("../x.txt").isNotFound());

  auto list = store.list();
  ASSERT_THAT(list, IsOk());
  ASSERT_EQ(list->size(), 2u);
  const Upload& a = (*list)[0];
  EXPECT_EQ(a.name, "a.txt");
  ASSERT_TRUE(a.current);
  EXPECT_EQ(a.current->bytes, 5u);
  ASSERT_EQ(a.older.size(), 1u);
  EXPECT_EQ(a.older[0].bytes, 3u);
  EXPECT_TRUE(store.exists("a.txt"));
  const Upload& b = (*list)[1];
  EXPECT_EQ(b.name, "b.png");
  EXPECT_FALSE(b.current);
  ASSERT_EQ(b.older.size(), 1u);
  EXPECT_FALSE(store.exists("b.png"));
  std::string kept = store.historyFolder() + "b.png/" + b.older[0].id;
  EXPECT_EQ(dir.read(fs::path(kept).lexically_relative(dir.path())), "png");

  auto changes = store.recentChanges(3);
  ASSERT_THAT(changes, IsOk());
  ASSERT_EQ(changes->size(), 3u);
  EXPECT_EQ((*changes)[0].name, "b.png");
  EXPECT_TRUE((*changes)[0].deleted);
  EXPECT_EQ((*changes)[1].name, "b.png");
  EXPECT_FALSE((*changes)[1].deleted);
  EXPECT_EQ((*changes)[2].bytes, 5u);
}

TEST_F(UploadStoreTest, WritersOnOneFolderLoseNoVersion) {
  constexpr int writers = 4;
  constexpr int each = 25;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([this, w] {
      UploadStore own(folder(), pool);  // a store of its own, as another process has
      for (int i = 0; i < each; ++i) {
        EXPECT_THAT(put(own, "shared.txt", std::to_string(w) + "." + std::to_string(i)), IsOk());
        if (i % 5 == 4) static_cast<void>(own.remove("shared.txt"));
      }
    });
  for (auto& t : threads) t.join();

  // Every version stored is the file or an older version, each exactly once.
  std::multiset<std::string> found;
  for (const auto& entry : fs::directory_iterator(store.historyFolder() + "shared.txt"))
    found.insert(test_support::readFileOrEmpty(entry.path()));
  if (fs::exists(folder() + "shared.txt"))
    found.insert(test_support::readFileOrEmpty(folder() + "shared.txt"));
  std::multiset<std::string> sent;
  for (int w = 0; w < writers; ++w)
    for (int i = 0; i < each; ++i) sent.insert(std::to_string(w) + "." + std::to_string(i));
  EXPECT_EQ(found, sent);
  auto changes = store.recentChanges(1000);
  ASSERT_THAT(changes, IsOk());
  EXPECT_GE(changes->size(), std::size_t{writers * each});
}

TEST_F(UploadStoreTest, TidiesWhatACutOffUploadLeft) {
  ASSERT_THAT(put(store, "a.txt", "one"), IsOk());
  // An upload killed while it arrived, long ago, and one arriving now.
  auto old = store.startUpload();
  ASSERT_THAT(old, IsOk());
  ASSERT_THAT(old->write("half"), IsOk());
  std::string oldPath = old->path();
  old->release();  // as a killed process leaves it
  fs::last_write_time(oldPath, fs::file_time_type::clock::now() - std::chrono::hours(2));
  auto fresh = store.startUpload();
  ASSERT_THAT(fresh, IsOk());
  // A store killed after it kept the bytes before but ahead of renaming the new ones in.
  fs::create_directories(store.historyFolder() + "a.txt");
  fs::create_hard_link(folder() + "a.txt",
                       store.historyFolder() + "a.txt/20260101T000000.000000000Z-00000000");

  store.tidy();
  EXPECT_FALSE(fs::exists(oldPath));
  EXPECT_TRUE(fs::exists(fresh->path()));
  auto list = store.list();
  ASSERT_THAT(list, IsOk());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].older.empty());
  EXPECT_EQ(dir.read("data/.files/a.txt"), "one");
}

TEST_F(UploadStoreTest, RefusesNamesOutsideTheRule) {
  auto file = store.startUpload();
  ASSERT_THAT(file, IsOk());
  ASSERT_THAT(file->finish(), IsOk());
  for (const char* name : {"../a.txt", ".history", "a.svg", "changes.log"})
    EXPECT_FALSE(store.put(name, *file)) << name;
  EXPECT_TRUE(fs::exists(file->path()));
}

}  // namespace
}  // namespace model
