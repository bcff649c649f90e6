/*
 * Checks how saves of a page are recorded, listed and recovered. A save leaves a revision file
 * under data/.history and a line in changes.log; History reads a page's revisions, while
 * RecentChanges and ChangesSince read the log from its two ends. Tests write page files, revision
 * files and log lines directly to imitate edits by hand and crashes, then go through the model's
 * calls to see what it makes of them. The last test checks the text form of a time on its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "model/history.h"
#include "model/page.h"
#include "support/temp_site.h"

namespace fs = std::filesystem;

namespace {

// Each test runs on a fresh site that has a data/ folder.
class History : public ::testing::Test {
 protected:
  const model::Site& site() const { return temp_.site(); }
  model::PageStore& pages() { return temp_.pages(); }
  std::string at(const std::string& relative) const { return temp_.at(relative); }

  // The ASSERT leaves only this helper when a save fails; the test that called it is marked as
  // failed but goes on.
  void save(const std::string& title, const std::string& body) {
    ASSERT_FALSE(pages().Save(model::NewPage(title, body)));
  }
  // Gives the full text of each revision in the order of History, newest first.
  std::vector<std::string> texts(const std::string& title) {
    std::vector<std::string> out;
    auto revisions = model::History(site(), title).value();
    for (const auto& r : revisions) out.push_back(model::LoadRevision(site(), title, r.id).value());
    return out;
  }
  // Goes past the PageStore, so neither a revision nor a log line is made. The stream is a
  // temporary and closes at the end of the statement, so the text is in the file before the next
  // call.
  void writeByHand(const std::string& title, const std::string& body) {
    std::ofstream(at("data/" + title + ".txt"), std::ios::binary | std::ios::trunc) << body;
  }
  // Adds no newline of its own, so that a caller can leave a torn line. data/.history must already
  // exist, as a stream does not create folders.
  void appendToLog(const std::string& bytes) {
    std::ofstream(at("data/.history/changes.log"), std::ios::binary | std::ios::app) << bytes;
  }

  test_support::TempSite temp_;
};

// Joins the title and the size of the text, so "A:3" is a change of A to three bytes.
std::vector<std::string> titlesOf(const std::vector<model::Change>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(c.title + ":" + std::to_string(c.bytes));
  return out;
}

}  // namespace

TEST_F(History, EverySaveIsARevisionNewestFirstAndTheSameTextAddsNothing) {
  EXPECT_TRUE(model::History(site(), "Home").value().empty());
  save("Home", "one");
  save("Home", "two two");
  save("Home", "two two");  // nothing new
  auto revisions = model::History(site(), "Home").value();
  ASSERT_EQ(revisions.size(), 2u);
  EXPECT_EQ(texts("Home"), (std::vector<std::string>{"two two", "one"}));
  EXPECT_EQ(revisions[0].bytes, 7u);
  // Ids compare as text in the order of the saves, and the times must grow too, even for saves
  // made directly after each other.
  EXPECT_GT(revisions[0].id, revisions[1].id);
  EXPECT_GT(revisions[0].time, revisions[1].time);
  for (const auto& r : revisions) EXPECT_TRUE(model::IsRevisionId(r.id)) << r.id;
  EXPECT_EQ(model::EditBase(site(), "Home").value(), revisions[0].id);
  // A page without history has noRevision as its base, which is also what a first save is given as
  // its base.
  EXPECT_EQ(model::EditBase(site(), "Other").value(), model::noRevision);
}

TEST_F(History, TextThatNoSaveRecordedIsKeptBeforeASaveReplacesIt) {
  writeByHand("Old", "made before the history");
  // The file is given a known age of 1600000000 seconds since the epoch. The revision kept for the
  // old text must take its time from the file, not from the moment of the save.
  struct timeval times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ::utimes(at("data/Old.txt").c_str(), times);
  save("Old", "first save");
  auto revisions = model::History(site(), "Old").value();
  ASSERT_EQ(revisions.size(), 2u);
  EXPECT_EQ(model::FormatTime(revisions[1].time), "2020-09-13T12:26:40.000000000Z");
  EXPECT_EQ(texts("Old"), (std::vector<std::string>{"first save", "made before the history"}));

  // The page file now differs from its newest revision, so the next save has to record two texts:
  // this one and its own.
  writeByHand("Old", "edited by hand");
  save("Old", "second save");
  EXPECT_EQ(texts("Old"), (std::vector<std::string>{"second save", "edited by hand", "first save",
                                                    "made before the history"}));
}

TEST_F(History, ASaveOnAStaleBaseIsAConflictAndWritesNothing) {
  // With a base, Save answers with a result instead of a plain error. A conflict is a successful
  // result with its flag set, so both must be checked.
  auto first = pages().Save(model::NewPage("Doc", "a"), std::string(model::noRevision));
  ASSERT_TRUE(first && !first->conflict);
  auto second = pages().Save(model::NewPage("Doc", "b"), first->newest);
  ASSERT_TRUE(second && !second->conflict);
  // The page has moved on to the second revision, so the first is a stale base even though it was
  // valid once.
  auto stale = pages().Save(model::NewPage("Doc", "c"), first->newest);
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->conflict);
  EXPECT_EQ(stale->newest, second->newest);
  EXPECT_EQ(model::LoadPage(site(), "Doc").value().body, "b");
  // Taking the newest revision from the conflict as the base lets the same text through: the
  // caller has now seen what it replaces.
  auto onPurpose = pages().Save(model::NewPage("Doc", "c"), stale->newest);
  ASSERT_TRUE(onPurpose && !onPurpose->conflict);
  EXPECT_EQ(model::LoadPage(site(), "Doc").value().body, "c");
}

TEST_F(History, ChangesAreListedNewestFirstAndFollowedByPosition) {
  save("A", "1");
  save("B", "22");
  // An empty position means the start of the log. ChangesSince lists the oldest change first, the
  // reverse of RecentChanges, and returns the position from which to go on.
  auto all = model::ChangesSince(site(), "").value();
  EXPECT_EQ(titlesOf(all.changes), (std::vector<std::string>{"A:1", "B:2"}));
  save("A", "333");
  auto more = model::ChangesSince(site(), all.position).value();
  EXPECT_EQ(titlesOf(more.changes), (std::vector<std::string>{"A:3"}));
  EXPECT_TRUE(model::ChangesSince(site(), more.position).value().changes.empty());
  // With nothing new the position stays the same, so a follower can ask again with it.
  EXPECT_EQ(model::ChangesSince(site(), more.position).value().position, more.position);
  EXPECT_EQ(titlesOf(model::RecentChanges(site(), 2).value()),
            (std::vector<std::string>{"A:3", "B:2"}));
  EXPECT_EQ(titlesOf(model::RecentChanges(site(), 100).value()),
            (std::vector<std::string>{"A:3", "B:2", "A:1"}));
  // A position past the end belongs to a log that was replaced: start again.
  EXPECT_EQ(model::ChangesSince(site(), "999999").value().changes.size(), 3u);
}

TEST_F(History, ARevisionDeletedByHandIsGoneFromEveryList) {
  save("A", "1");
  save("A", "22");
  auto revisions = model::History(site(), "A").value();
  // History lists the newest first, so index 1 is the older revision, with the text "1".
  fs::remove(at("data/.history/A/" + revisions[1].id + ".txt"));
  EXPECT_EQ(model::History(site(), "A").value().size(), 1u);
  EXPECT_EQ(titlesOf(model::RecentChanges(site(), 100).value()), (std::vector<std::string>{"A:2"}));
  // What follows the log still sees the change: it only reads the page again.
  EXPECT_EQ(titlesOf(model::ChangesSince(site(), "").value().changes),
            (std::vector<std::string>{"A:1", "A:2"}));
  EXPECT_TRUE(model::LoadRevision(site(), "A", revisions[1].id).error().isNotFound());
}

TEST_F(History, ATornLineInTheLogIsIgnoredAndCutBeforeTheNextOne) {
  save("A", "1");
  appendToLog("20261224T232233.1234");  // a crash in the middle of a line
  EXPECT_EQ(titlesOf(model::RecentChanges(site(), 100).value()), (std::vector<std::string>{"A:1"}));
  // The position must stop before the torn bytes. The next save cuts them off and writes its line
  // in their place, so a position behind them would miss the start of B's line.
  auto before = model::ChangesSince(site(), "").value();
  EXPECT_EQ(titlesOf(before.changes), (std::vector<std::string>{"A:1"}));
  save("B", "22");
  EXPECT_EQ(titlesOf(model::ChangesSince(site(), before.position).value().changes),
            (std::vector<std::string>{"B:2"}));
  EXPECT_EQ(titlesOf(model::RecentChanges(site(), 100).value()),
            (std::vector<std::string>{"B:2", "A:1"}));
  // This line is complete but cannot be parsed, so it is skipped and the lines before it still
  // count.
  appendToLog("garbage line\n");
  EXPECT_EQ(titlesOf(model::RecentChanges(site(), 100).value()),
            (std::vector<std::string>{"B:2", "A:1"}));
}

TEST_F(History, RecentChangesReadBackAcrossManyChunks) {
  // A log of thousands of lines, far more than one read of its tail, written as saves write it.
  const std::vector<std::string> titles = {"P0", "P1", "P2", "P3", "P4", "P5", "P6"};
  std::string log;
  for (int i = 0; i < 3000; ++i) {
    char id[64];
    // The nine padded digits make the ids sort in the order of i.
    std::snprintf(id, sizeof id, "20261224T000000.%09dZ-0000abcd", i);
    const std::string& title = titles[i % 7];
    fs::create_directories(at("data/.history/" + title));
    // The revision files are needed as well, because RecentChanges leaves out a change whose
    // revision is gone.
    std::ofstream(at("data/.history/" + title + "/" + id + ".txt")) << i;
    // The size in the line is the number of digits of i, which is also the length of the text
    // written to the revision file.
    log += std::string(id) + " " + title + " " + std::to_string(std::to_string(i).size()) + "\n";
  }
  appendToLog(log);
  auto recent = model::RecentChanges(site(), 100).value();
  ASSERT_EQ(recent.size(), 100u);
  // The last line has i = 2999, and 2999 % 7 is 3, so the title is P3. The hundred newest run from
  // 2999 down to 2900.
  EXPECT_EQ(recent.front().title, titles[2999 % 7]);
  EXPECT_EQ(recent.back().id, "20261224T000000.000002900Z-0000abcd");
  EXPECT_EQ(model::RecentChanges(site(), 5000).value().size(), 3000u);
  auto all = model::ChangesSince(site(), "").value();
  ASSERT_EQ(all.changes.size(), 3000u);
  // The first text is "0" with one byte and the last is "2999" with four.
  EXPECT_EQ(all.changes.front().bytes, 1u);
  EXPECT_EQ(all.changes.back().bytes, 4u);
}

TEST_F(History, StartUpFinishesASaveCutOffAfterItsRevision) {
  save("A", "old");
  save("A", "new");
  // The text put back is that of the revision before the newest, which is what marks the save as
  // cut off. C's last text below matches no revision, so it is taken for an edit and kept.
  writeByHand("A", "old");  // as if the crash came before the page file was replaced
  save("B", "only");
  fs::remove(at("data/B.txt"));
  writeByHand("C", "hand");  // not a cut-off save: left alone
  save("C", "saved");
  writeByHand("C", "edited by hand");
  model::RemoveStaleTemporaryFiles(site());
  EXPECT_EQ(model::LoadPage(site(), "A").value().body, "new");
  EXPECT_EQ(model::LoadPage(site(), "B").value().body, "only");
  EXPECT_EQ(model::LoadPage(site(), "C").value().body, "edited by hand");
}

// A page's first recording cut off after its history folder was made (with a temporary file
// left in it, or none): the start-up keeps the page's text, so that its history has it.
TEST_F(History, StartUpKeepsTheTextOfAPageWhoseFirstRecordingWasCutOff) {
  for (const char* title : {"Left", "Right"}) {
    writeByHand(title, std::string("text of ") + title);
    fs::create_directories(at("data/.history/") + title);
  }
  // Holds only part of the text, so a start-up that took it for a revision would fail the
  // comparison below.
  std::ofstream(at("data/.history/Left/.new.txt.0123456789abcdef.tmp")) << "text of Le";
  fs::create_directories(at("data/.history/Gone"));  // no page: nothing to keep
  model::RemoveStaleTemporaryFiles(site());
  for (const char* title : {"Left", "Right"}) {
    // Exactly one revision is expected, holding the whole text of the page file.
    EXPECT_EQ(texts(title), std::vector<std::string>{std::string("text of ") + title}) << title;
    EXPECT_EQ(model::LoadPage(site(), title).value().body, std::string("text of ") + title);
  }
  EXPECT_TRUE(model::History(site(), "Gone").value().empty());
}

TEST_F(History, ConcurrentSavesOfOnePageLoseNoRevision) {
  constexpr int threads = 8, each = 20;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([this, t] {
      for (int i = 0; i < each; ++i) {
        // Of many sizes, so that a delta taken against the wrong revision shows.
        std::string text = std::to_string(t) + "/" + std::to_string(i) + std::string(i % 7, '+');
        // The thread and loop numbers make each text different, so no save is dropped as a repeat
        // and 8 * 20 = 160 revisions must remain.
        EXPECT_FALSE(pages().Save(model::NewPage("Busy", text)));
      }
    });
  // The workers use the fixture through this, so they must end before the results are read.
  for (auto& w : workers) w.join();
  auto revisions = model::History(site(), "Busy").value();
  EXPECT_EQ(revisions.size(), static_cast<std::size_t>(threads * each));
  // The page file must hold the text of the newest revision, whichever thread came last.
  EXPECT_EQ(model::LoadPage(site(), "Busy").value().body,
            model::LoadRevision(site(), "Busy", revisions[0].id).value());
  EXPECT_EQ(model::EditBase(site(), "Busy").value(), revisions[0].id);
  // Saves recorded together are logged in the order of their revisions, each against the one
  // before it.
  auto logged = model::ChangesSince(site(), "").value().changes;
  ASSERT_EQ(logged.size(), revisions.size());
  std::int64_t before = 0;
  for (std::size_t i = 0; i < logged.size(); ++i) {
    // revisions runs from newest to oldest and the log the other way, so the index is counted from
    // the end.
    const model::Revision& revision = revisions[revisions.size() - 1 - i];
    EXPECT_EQ(logged[i].id, revision.id);
    const auto bytes = static_cast<std::int64_t>(revision.bytes);
    // The delta is signed: if "0/7" with 3 bytes follows "0/6++++++" with 9, it is -6. The first
    // save is measured against 0.
    EXPECT_EQ(logged[i].delta, bytes - before) << i;
    before = bytes;
  }
}

// The cases stand on both sides of a leap day and at the end of a year. Times before the epoch
// must round down to the earlier second: -1 becomes 59.999999999 of the minute before, not a
// negative fraction.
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
    // The cast keeps the last digits only if model::Time counts in nanoseconds or finer; a coarser
    // clock would fail the cases that need them.
    model::Time t(
        std::chrono::duration_cast<model::Time::duration>(std::chrono::nanoseconds(c.nanos)));
    EXPECT_EQ(model::FormatTime(t), c.text) << c.nanos;
  }
}
