#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "model/history.h"
#include "model/page.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh working directory that has a data/ folder.
class History : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
    fs::create_directory("data");
  }
  void TearDown() override { fs::current_path(previous_); }

  static void save(const std::string& title, const std::string& body) {
    ASSERT_FALSE(model::Save(model::NewPage(title, body)));
  }
  static std::vector<std::string> texts(const std::string& title) {
    std::vector<std::string> out;
    auto revisions = model::History(title).value();
    for (const auto& r : revisions) out.push_back(model::LoadRevision(title, r.id).value());
    return out;
  }
  static void writeByHand(const std::string& title, const std::string& body) {
    std::ofstream("data/" + title + ".txt", std::ios::binary | std::ios::trunc) << body;
  }
  static void appendToLog(const std::string& bytes) {
    std::ofstream("data/.history/changes.log", std::ios::binary | std::ios::app) << bytes;
  }

  test_support::TempDir dir_;
  fs::path previous_;
};

std::vector<std::string> titlesOf(const std::vector<model::Change>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(c.title + ":" + std::to_string(c.bytes));
  return out;
}

}  // namespace

TEST_F(History, EverySaveIsARevisionNewestFirstAndTheSameTextAddsNothing) {
  EXPECT_TRUE(model::History("Home").value().empty());
  save("Home", "one");
  save("Home", "two two");
  save("Home", "two two");  // nothing new
  auto revisions = model::History("Home").value();
  ASSERT_EQ(revisions.size(), 2u);
  EXPECT_EQ(texts("Home"), (std::vector<std::string>{"two two", "one"}));
  EXPECT_EQ(revisions[0].bytes, 7u);
  EXPECT_GT(revisions[0].id, revisions[1].id);
  EXPECT_GT(revisions[0].time, revisions[1].time);
  for (const auto& r : revisions) EXPECT_TRUE(model::IsRevisionId(r.id)) << r.id;
  EXPECT_EQ(model::EditBase("Home").value(), revisions[0].id);
  EXPECT_EQ(model::EditBase("Other").value(), model::noRevision);
}

TEST_F(History, TextThatNoSaveRecordedIsKeptBeforeASaveReplacesIt) {
  writeByHand("Old", "made before the history");
  struct timeval times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ::utimes("data/Old.txt", times);
  save("Old", "first save");
  auto revisions = model::History("Old").value();
  ASSERT_EQ(revisions.size(), 2u);
  EXPECT_EQ(model::FormatTime(revisions[1].time), "2020-09-13T12:26:40.000000000Z");
  EXPECT_EQ(texts("Old"), (std::vector<std::string>{"first save", "made before the history"}));

  writeByHand("Old", "edited by hand");
  save("Old", "second save");
  EXPECT_EQ(texts("Old"), (std::vector<std::string>{"second save", "edited by hand", "first save",
                                                    "made before the history"}));
}

TEST_F(History, ASaveOnAStaleBaseIsAConflictAndWritesNothing) {
  auto first = model::Save(model::NewPage("Doc", "a"), std::string(model::noRevision));
  ASSERT_TRUE(first && !first->conflict);
  auto second = model::Save(model::NewPage("Doc", "b"), first->newest);
  ASSERT_TRUE(second && !second->conflict);
  auto stale = model::Save(model::NewPage("Doc", "c"), first->newest);
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->conflict);
  EXPECT_EQ(stale->newest, second->newest);
  EXPECT_EQ(model::LoadPage("Doc").value().body, "b");
  auto onPurpose = model::Save(model::NewPage("Doc", "c"), stale->newest);
  ASSERT_TRUE(onPurpose && !onPurpose->conflict);
  EXPECT_EQ(model::LoadPage("Doc").value().body, "c");
}

TEST_F(History, ChangesAreListedNewestFirstAndFollowedByPosition) {
  save("A", "1");
  save("B", "22");
  auto all = model::ChangesSince("").value();
  EXPECT_EQ(titlesOf(all.changes), (std::vector<std::string>{"A:1", "B:2"}));
  save("A", "333");
  auto more = model::ChangesSince(all.position).value();
  EXPECT_EQ(titlesOf(more.changes), (std::vector<std::string>{"A:3"}));
  EXPECT_TRUE(model::ChangesSince(more.position).value().changes.empty());
  EXPECT_EQ(model::ChangesSince(more.position).value().position, more.position);
  EXPECT_EQ(titlesOf(model::RecentChanges(2).value()), (std::vector<std::string>{"A:3", "B:2"}));
  EXPECT_EQ(titlesOf(model::RecentChanges(100).value()),
            (std::vector<std::string>{"A:3", "B:2", "A:1"}));
  // A position past the end belongs to a log that was replaced: start again.
  EXPECT_EQ(model::ChangesSince("999999").value().changes.size(), 3u);
}

TEST_F(History, ARevisionDeletedByHandIsGoneFromEveryList) {
  save("A", "1");
  save("A", "22");
  auto revisions = model::History("A").value();
  fs::remove("data/.history/A/" + revisions[1].id + ".txt");
  EXPECT_EQ(model::History("A").value().size(), 1u);
  EXPECT_EQ(titlesOf(model::RecentChanges(100).value()), (std::vector<std::string>{"A:2"}));
  // What follows the log still sees the change: it only reads the page again.
  EXPECT_EQ(titlesOf(model::ChangesSince("").value().changes),
            (std::vector<std::string>{"A:1", "A:2"}));
  EXPECT_TRUE(model::LoadRevision("A", revisions[1].id).error().isNotFound());
}

TEST_F(History, ATornLineInTheLogIsIgnoredAndCutBeforeTheNextOne) {
  save("A", "1");
  appendToLog("20261224T232233.1234");  // a crash in the middle of a line
  EXPECT_EQ(titlesOf(model::RecentChanges(100).value()), (std::vector<std::string>{"A:1"}));
  auto before = model::ChangesSince("").value();
  EXPECT_EQ(titlesOf(before.changes), (std::vector<std::string>{"A:1"}));
  save("B", "22");
  EXPECT_EQ(titlesOf(model::ChangesSince(before.position).value().changes),
            (std::vector<std::string>{"B:2"}));
  EXPECT_EQ(titlesOf(model::RecentChanges(100).value()), (std::vector<std::string>{"B:2", "A:1"}));
  appendToLog("garbage line\n");
  EXPECT_EQ(titlesOf(model::RecentChanges(100).value()), (std::vector<std::string>{"B:2", "A:1"}));
}

TEST_F(History, RecentChangesReadBackAcrossManyChunks) {
  // A log of thousands of lines, far more than one read of its tail, written as saves write it.
  const std::vector<std::string> titles = {"P0", "P1", "P2", "P3", "P4", "P5", "P6"};
  std::string log;
  for (int i = 0; i < 3000; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "20261224T000000.%09dZ-0000abcd", i);
    const std::string& title = titles[i % 7];
    fs::create_directories("data/.history/" + title);
    std::ofstream("data/.history/" + title + "/" + id + ".txt") << i;
    log += std::string(id) + " " + title + " " + std::to_string(std::to_string(i).size()) + "\n";
  }
  appendToLog(log);
  auto recent = model::RecentChanges(100).value();
  ASSERT_EQ(recent.size(), 100u);
  EXPECT_EQ(recent.front().title, titles[2999 % 7]);
  EXPECT_EQ(recent.back().id, "20261224T000000.000002900Z-0000abcd");
  EXPECT_EQ(model::RecentChanges(5000).value().size(), 3000u);
  auto all = model::ChangesSince("").value();
  ASSERT_EQ(all.changes.size(), 3000u);
  EXPECT_EQ(all.changes.front().bytes, 1u);
  EXPECT_EQ(all.changes.back().bytes, 4u);
}

TEST_F(History, StartUpFinishesASaveCutOffAfterItsRevision) {
  save("A", "old");
  save("A", "new");
  writeByHand("A", "old");  // as if the crash came before the page file was replaced
  save("B", "only");
  fs::remove("data/B.txt");
  writeByHand("C", "hand");  // not a cut-off save: left alone
  save("C", "saved");
  writeByHand("C", "edited by hand");
  model::RemoveStaleTemporaryFiles();
  EXPECT_EQ(model::LoadPage("A").value().body, "new");
  EXPECT_EQ(model::LoadPage("B").value().body, "only");
  EXPECT_EQ(model::LoadPage("C").value().body, "edited by hand");
}

TEST_F(History, ConcurrentSavesOfOnePageLoseNoRevision) {
  constexpr int threads = 8, each = 20;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t] {
      for (int i = 0; i < each; ++i)
        EXPECT_FALSE(
            model::Save(model::NewPage("Busy", std::to_string(t) + "/" + std::to_string(i))));
    });
  for (auto& w : workers) w.join();
  auto revisions = model::History("Busy").value();
  EXPECT_EQ(revisions.size(), static_cast<std::size_t>(threads * each));
  EXPECT_EQ(model::LoadPage("Busy").value().body,
            model::LoadRevision("Busy", revisions[0].id).value());
}

TEST(FormatTime, IsoUtcWithNanoseconds) {
  struct Case {
    std::int64_t nanos;  // since the epoch
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000000000Z"},
      {951782399999999999, "2000-02-28T23:59:59.999999999Z"},
      {951782400000000001, "2000-02-29T00:00:00.000000001Z"},
      {1735689599123456789, "2024-12-31T23:59:59.123456789Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
  };
  for (const Case& c : cases) {
    model::Time t(
        std::chrono::duration_cast<model::Time::duration>(std::chrono::nanoseconds(c.nanos)));
    EXPECT_EQ(model::FormatTime(t), c.text) << c.nanos;
  }
}
