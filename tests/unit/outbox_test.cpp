/*
 * Follows messages through an outbox of real files in a temporary site: put in, claimed, put back
 * for later, removed or moved to the failed folder. A claim is the hold on one message, and while
 * it exists no one else can claim that message. Dropping it leaves the message due at once,
 * whereas release() gives it a later time. The tests pass the time to ClaimDueMessage themselves,
 * so hours go by without waiting.
 */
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

#include "support/temp_site.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::OutboxClock;

// A site folder with data/, as the working directory while the test runs.
class Outbox : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) const { return temp_.at(relative); }
  const model::Site& site() const { return temp_.site(); }

  // With the error code a missing folder gives an empty set instead of an exception, which the
  // tests need before the first message is put in. A set also makes the order of the directory
  // irrelevant.
  std::set<std::string> files() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(at("data/.outbox"), ec))
      names.insert(e.path().filename());
    return names;
  }

  test_support::TempSite temp_;
};

TEST_F(Outbox, AMessageIsClaimedByOneHolderAtATime) {
  // The length is given because the text holds a NUL, at which a plain literal would stop: 4 + 2 +
  // 1 + 5 + 1 is 13 bytes.
  const std::string content("text\r\n\0bytes\xff", 13);
  std::optional<model::OutboxClaim> writer;
  {
    platform::Result<model::OutboxClaim> put = model::PutInOutbox(site(), content);
    ASSERT_TRUE(put) << put.error().text();
    // Moves the hold out of the block. The emptied claim in put is destroyed at the brace, and
    // that must not let go of the message.
    writer.emplace(std::move(*put));
  }
  EXPECT_EQ(files().size(), 1u);
  // Held by whoever wrote it: no one else may send it meanwhile.
  EXPECT_FALSE(model::ClaimDueMessage(site(), OutboxClock::now()));
  EXPECT_FALSE(model::NextDueMessage(site()));

  // A holder that ends without a word, as a killed process does, lets go of it.
  writer.reset();
  std::optional<model::OutboxClaim> claim = model::ClaimDueMessage(site(), OutboxClock::now());
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->content(), content);
  // A claim dropped without release() doesn't count as an attempt.
  EXPECT_EQ(claim->attempts(), 0);
  EXPECT_FALSE(model::ClaimDueMessage(site(), OutboxClock::now()));
  EXPECT_FALSE(model::ClaimDueMessage(site(), OutboxClock::now() + 1h));
}

TEST_F(Outbox, AMessagePutBackWaitsForItsTimeAndGoesWhenSent) {
  OutboxClock::time_point due = OutboxClock::now() + 1h;
  {
    platform::Result<model::OutboxClaim> put = model::PutInOutbox(site(), "hello");
    ASSERT_TRUE(put) << put.error().text();
    ASSERT_FALSE(put->release(due));
  }

  EXPECT_FALSE(model::ClaimDueMessage(site(), OutboxClock::now()));
  std::optional<OutboxClock::time_point> next = model::NextDueMessage(site());
  ASSERT_TRUE(next);
  // A time of 10.7 seconds may be kept as 10. It must not be later than asked for, or the claim at
  // exactly due below would find nothing.
  EXPECT_LE(due - *next, 1s);  // kept to the second

  std::optional<model::OutboxClaim> claim = model::ClaimDueMessage(site(), due);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->attempts(), 1);
  EXPECT_EQ(claim->content(), "hello");
  EXPECT_FALSE(model::ClaimDueMessage(site(), due));
  // One already tried in this round is passed over.
  std::string id = claim->id();
  claim.reset();
  EXPECT_FALSE(model::ClaimDueMessage(site(), due, {id}));
  claim = model::ClaimDueMessage(site(), due);
  ASSERT_TRUE(claim);
  ASSERT_FALSE(claim->remove());
  claim.reset();
  EXPECT_EQ(files(), std::set<std::string>{});
  EXPECT_FALSE(model::NextDueMessage(site()));
}

TEST_F(Outbox, OnlyStaleTemporaryFilesAreRemoved) {
  fs::create_directory(at("data/.outbox"));
  // Age alone is not enough: notes.tmp is made as old as the stale file but lacks the
  // sixteen-digit name, so it stays. The fresh file has such a name but was only just written.
  const std::string stale = "0123456789abcdef.tmp", fresh = "fedcba9876543210.tmp",
                    other = "notes.tmp";
  for (const std::string& name : {stale, fresh, other})
    std::ofstream(at("data/.outbox/" + name)) << "x";
  auto old = fs::file_time_type::clock::now() - 2h;
  fs::last_write_time(at("data/.outbox/" + stale), old);
  fs::last_write_time(at("data/.outbox/" + other), old);
  model::RemoveStaleOutboxFiles(site());
  EXPECT_EQ(files(), (std::set<std::string>{fresh, other}));
}

TEST_F(Outbox, WithoutDataNothingIsKept) {
  // Only the outbox folder itself may be created on demand. Creating its parents too would bring
  // back a data folder that is gone.
  fs::remove(at("data"));
  platform::Result<model::OutboxClaim> put = model::PutInOutbox(site(), "hello");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text(), "mkdir " + at("data/.outbox/") + ": no such file or directory");
  EXPECT_FALSE(fs::exists(at("data")));
}

}  // namespace

TEST_F(Outbox, HasRoomUnderItsCapsInAllAndForEachClient) {
  // Reaching a cap already means no room: ann is refused at 2 messages although they hold only 6
  // bytes, and bob at 1 message because of its 40 bytes.
  const model::OutboxCaps caps{.messages = 4, .bytes = 100, .clientMessages = 2, .clientBytes = 30};
  const std::string ann = model::OutboxClientTag("ann"), bob = model::OutboxClientTag("bob");
  ASSERT_EQ(ann.size(), 6u);
  ASSERT_NE(ann, bob);
  EXPECT_TRUE(model::OutboxHasRoom(site(), caps, ann)) << "an outbox that isn't there is empty";
  // Each put lets go of its claim at once, as a failed first attempt does.
  auto put = [this](const std::string& content, const std::string& client) {
    auto claim = model::PutInOutbox(site(), content, client);
    // A failure here leaves only the lambda, and the test goes on with its next line.
    ASSERT_TRUE(claim) << claim.error().text();
    EXPECT_TRUE(claim->id().starts_with(client)) << claim->id();
  };
  put("one", ann);
  EXPECT_TRUE(model::OutboxHasRoom(site(), caps, ann));
  put("two", ann);
  EXPECT_FALSE(model::OutboxHasRoom(site(), caps, ann)) << "ann's two messages";
  EXPECT_TRUE(model::OutboxHasRoom(site(), caps, bob));
  // Over bob's 30 bytes, yet accepted: PutInOutbox doesn't apply the caps, so a caller has to ask
  // OutboxHasRoom first.
  put(std::string(40, 'x'), bob);
  EXPECT_FALSE(model::OutboxHasRoom(site(), caps, bob)) << "bob's 40 bytes";
  EXPECT_TRUE(model::OutboxHasRoom(site(), caps, "")) << "3 messages of 46 bytes in all";
  put(std::string(60, 'y'), "");
  EXPECT_FALSE(model::OutboxHasRoom(site(), caps, "")) << "106 bytes in all";
  // A client with no messages is refused as well, since the caps for the whole outbox hold for
  // everyone.
  EXPECT_FALSE(model::OutboxHasRoom(site(), caps, model::OutboxClientTag("cy")));
}

TEST_F(Outbox, AMessageRefusedForGoodMovesToFailedAndIsNotClaimedAgain) {
  {
    auto put = model::PutInOutbox(site(), "refused text");
    ASSERT_TRUE(put) << put.error().text();
  }
  std::optional<model::OutboxClaim> claim = model::ClaimDueMessage(site(), OutboxClock::now());
  ASSERT_TRUE(claim);
  std::string id = claim->id();
  ASSERT_TRUE(claim->moveToFailed(site().failedMailDir()).ok());
  EXPECT_TRUE(files().empty());
  // Two days ahead, so the message is shown to be gone from the queue and not just waiting for a
  // later time.
  EXPECT_FALSE(model::ClaimDueMessage(site(), OutboxClock::now() + 48h));
  EXPECT_FALSE(model::NextDueMessage(site()));
  std::vector<fs::path> failed;
  for (const auto& e : fs::directory_iterator(at("data/failed"))) failed.push_back(e.path());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed.front().filename().string().starts_with(id + ".0."));
  std::ifstream in(failed.front());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "refused text");
  // The file holds the text of a message, so other users of the machine must have no access to it.
  EXPECT_EQ(fs::status(failed.front()).permissions() & fs::perms::others_all, fs::perms::none);
}
