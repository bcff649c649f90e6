#include "model/outbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::OutboxClock;

// A site folder with data/, as the working directory while the test runs.
class Outbox : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
    fs::create_directory("data");
  }
  void TearDown() override { fs::current_path(previous_); }

  static std::set<std::string> files() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("data/.outbox", ec))
      names.insert(e.path().filename());
    return names;
  }

  test_support::TempDir dir_;
  fs::path previous_;
};

TEST_F(Outbox, AMessageIsClaimedByOneHolderAtATime) {
  const std::string content("text\r\n\0bytes\xff", 13);
  std::optional<model::OutboxClaim> writer;
  {
    platform::Result<model::OutboxClaim> put = model::PutInOutbox(content);
    ASSERT_TRUE(put) << put.error().text();
    writer.emplace(std::move(*put));
  }
  EXPECT_EQ(files().size(), 1u);
  // Held by whoever wrote it: no one else may send it meanwhile.
  EXPECT_FALSE(model::ClaimDueMessage(OutboxClock::now()));
  EXPECT_FALSE(model::NextDueMessage());

  // A holder that ends without a word, as a killed process does, lets go of it.
  writer.reset();
  std::optional<model::OutboxClaim> claim = model::ClaimDueMessage(OutboxClock::now());
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->content(), content);
  EXPECT_EQ(claim->attempts(), 0);
  EXPECT_FALSE(model::ClaimDueMessage(OutboxClock::now()));
  EXPECT_FALSE(model::ClaimDueMessage(OutboxClock::now() + 1h));
}

TEST_F(Outbox, AMessagePutBackWaitsForItsTimeAndGoesWhenSent) {
  OutboxClock::time_point due = OutboxClock::now() + 1h;
  {
    platform::Result<model::OutboxClaim> put = model::PutInOutbox("hello");
    ASSERT_TRUE(put) << put.error().text();
    ASSERT_FALSE(put->release(due));
  }

  EXPECT_FALSE(model::ClaimDueMessage(OutboxClock::now()));
  std::optional<OutboxClock::time_point> next = model::NextDueMessage();
  ASSERT_TRUE(next);
  EXPECT_LE(due - *next, 1s);  // kept to the second

  std::optional<model::OutboxClaim> claim = model::ClaimDueMessage(due);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->attempts(), 1);
  EXPECT_EQ(claim->content(), "hello");
  EXPECT_FALSE(model::ClaimDueMessage(due));
  // One already tried in this round is passed over.
  std::string id = claim->id();
  claim.reset();
  EXPECT_FALSE(model::ClaimDueMessage(due, {id}));
  claim = model::ClaimDueMessage(due);
  ASSERT_TRUE(claim);
  ASSERT_FALSE(claim->remove());
  claim.reset();
  EXPECT_EQ(files(), std::set<std::string>{});
  EXPECT_FALSE(model::NextDueMessage());
}

TEST_F(Outbox, OnlyStaleTemporaryFilesAreRemoved) {
  fs::create_directory("data/.outbox");
  const std::string stale = "0123456789abcdef.tmp", fresh = "fedcba9876543210.tmp",
                    other = "notes.tmp";
  for (const std::string& name : {stale, fresh, other})
    std::ofstream("data/.outbox/" + name) << "x";
  auto old = fs::file_time_type::clock::now() - 2h;
  fs::last_write_time("data/.outbox/" + stale, old);
  fs::last_write_time("data/.outbox/" + other, old);
  model::RemoveStaleOutboxFiles();
  EXPECT_EQ(files(), (std::set<std::string>{fresh, other}));
}

TEST_F(Outbox, WithoutDataNothingIsKept) {
  fs::remove("data");
  platform::Result<model::OutboxClaim> put = model::PutInOutbox("hello");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text(), "mkdir data/.outbox/: no such file or directory");
  EXPECT_FALSE(fs::exists("data"));
}

}  // namespace
