// The table of kept answers: found only at the version it was kept under, within its bounds of
// entries and bytes, the oldest dropped first; made once however many ask for it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/page_index/memo.h"

namespace {

using Memo = model::page_index::Memo<std::string>;

std::shared_ptr<const std::string> answer(const std::string& text) {
  return std::make_shared<const std::string>(text);
}

std::string found(Memo& memo, const std::string& key, const std::string& version) {
  auto kept = memo.find(key, version);
  return kept ? *kept : "(none)";
}

TEST(Memo, AnAnswerIsFoundOnlyUnderItsKeyAndVersion) {
  Memo memo(4, 1000);
  memo.keep("q", "1:1", answer("a"), 1);
  EXPECT_EQ(found(memo, "q", "1:1"), "a");
  EXPECT_EQ(found(memo, "q", "1:2"), "(none)");
  EXPECT_EQ(found(memo, "other", "1:1"), "(none)");
  // Kept again under the same key: the newer answer.
  memo.keep("q", "1:1", answer("b"), 1);
  EXPECT_EQ(found(memo, "q", "1:1"), "b");
  // An answer of a newer version drops every one of the older.
  memo.keep("r", "1:2", answer("c"), 1);
  EXPECT_EQ(found(memo, "q", "1:1"), "(none)");
  EXPECT_EQ(found(memo, "r", "1:2"), "c");
  EXPECT_EQ(memo.bytes(), 1 + 1 + 3u);
}

TEST(Memo, TheOldestGoFirstToKeepTheCountAndTheBytesWithinTheirCaps) {
  Memo byCount(3, 1000);
  for (std::string key : {"a", "b", "c", "d"}) byCount.keep(key, "v", answer(key), 10);
  EXPECT_EQ(found(byCount, "a", "v"), "(none)");
  for (std::string key : {"b", "c", "d"}) EXPECT_EQ(found(byCount, key, "v"), key);

  // Each answer counts its bytes, its key's and its version's: 10 + 1 + 1.
  Memo byBytes(100, 30);
  for (std::string key : {"a", "b", "c"}) byBytes.keep(key, "v", answer(key), 10);
  EXPECT_EQ(found(byBytes, "a", "v"), "(none)");
  EXPECT_EQ(found(byBytes, "c", "v"), "c");
  EXPECT_LE(byBytes.bytes(), 30u);
  // One larger than the cap is not kept, and leaves the others be.
  byBytes.keep("big", "v", answer("big"), 31);
  EXPECT_EQ(found(byBytes, "big", "v"), "(none)");
  EXPECT_EQ(found(byBytes, "c", "v"), "c");
}

TEST(Memo, AnAnswerHandedOutOutlivesItsEviction) {
  Memo memo(1, 1000);
  memo.keep("a", "v", answer("first"), 5);
  auto held = memo.find("a", "v");
  memo.keep("b", "v", answer("second"), 6);
  EXPECT_EQ(found(memo, "a", "v"), "(none)");
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, "first");
}

TEST(Memo, ManyAskingAtOnceWaitForOneToMakeTheAnswer) {
  Memo memo(4, 1000);
  std::atomic<int> made = 0;
  std::atomic<bool> go = false;
  std::vector<std::thread> askers;
  std::atomic<int> right = 0;
  for (int i = 0; i < 16; ++i) {
    askers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      auto kept = memo.findOrMake("q", "v", [&]() -> platform::Result<Memo::Made> {
        ++made;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Memo::Made{answer("a"), 1};
      });
      if (kept && **kept == "a") ++right;
    });
  }
  go = true;
  for (std::thread& t : askers) t.join();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(right, 16);
}

TEST(Memo, AFailedMakingIsNotKeptAndTheNextMakesItAgain) {
  Memo memo(4, 1000);
  auto failing = [] {
    return platform::Result<Memo::Made>(std::unexpected(platform::Error("no")));
  };
  auto kept = memo.findOrMake("q", "v", failing);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().text(), "no");
  EXPECT_EQ(found(memo, "q", "v"), "(none)");
  auto again = memo.findOrMake(
      "q", "v", [] { return platform::Result<Memo::Made>(Memo::Made{answer("b"), 1}); });
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, "b");
  EXPECT_EQ(found(memo, "q", "v"), "b");
}

}  // namespace
