#include "model/outbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

TEST_F(Outbox, HasRoomUnderItsCapsInAllAndForEachClient) {
  const model::OutboxCaps caps{.messages = 4, .bytes = 100, .clientMessages = 2, .clientBytes = 30};
  const std::string ann = model::OutboxClientTag("ann"), bob = model::OutboxClientTag("bob");
  ASSERT_EQ(ann.size(), 6u);
  ASSERT_NE(ann, bob);
  EXPECT_TRUE(model::OutboxHasRoom(caps, ann)) << "an outbox that isn't there is empty";
  // Each put lets go of its claim at once, as a failed first attempt does.
  auto put = [](const std::string& content, const std::string& client) {
    auto claim = model::PutInOutbox(content, client);
    ASSERT_TRUE(claim) << claim.error().text();
    EXPECT_TRUE(claim->id().starts_with(client)) << claim->id();
  };
  put("one", ann);
  EXPECT_TRUE(model::OutboxHasRoom(caps, ann));
  put("two", ann);
  EXPECT_FALSE(model::OutboxHasRoom(caps, ann)) << "ann's two messages";
  EXPECT_TRUE(model::OutboxHasRoom(caps, bob));
  put(std::string(40, 'x'), bob);
  EXPECT_FALSE(model::OutboxHasRoom(caps, bob)) << "bob's 40 bytes";
  EXPECT_TRUE(model::OutboxHasRoom(caps, "")) << "3 messages of 46 bytes in all";
  put(std::string(60, 'y'), "");
  EXPECT_FALSE(model::OutboxHasRoom(caps, "")) << "106 bytes in all";
  EXPECT_FALSE(model::OutboxHasRoom(caps, model::OutboxClientTag("cy")));
}

TEST_F(Outbox, AMessageRefusedForGoodMovesToFailedAndIsNotClaimedAgain) {
  {
    auto put = model::PutInOutbox("refused text");
    ASSERT_TRUE(put) << put.error().text();
  }
  std::optional<model::OutboxClaim> claim = model::ClaimDueMessage(OutboxClock::now());
  ASSERT_TRUE(claim);
  std::string id = claim->id();
  ASSERT_TRUE(claim->moveToFailed().ok());
  EXPECT_TRUE(files().empty());
  EXPECT_FALSE(model::ClaimDueMessage(OutboxClock::now() + 48h));
  EXPECT_FALSE(model::NextDueMessage());
  std::vector<fs::path> failed;
  for (const auto& e : fs::directory_iterator("data/failed")) failed.push_back(e.path());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed.front().filename().string().starts_with(id + ".0."));
  std::ifstream in(failed.front());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "refused text");
  EXPECT_EQ(fs::status(failed.front()).permissions() & fs::perms::others_all, fs::perms::none);
}
