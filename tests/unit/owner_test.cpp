/*
 * Checks how the password hash in a site's .owner file is written, loaded and verified. The
 * fixture uses a temporary folder as the site, so what SetPassword writes LoadOwner reads back
 * from disk, and tests also put content, folders or links there by hand. Loading has three
 * outcomes kept apart here: an error, success without an owner, and success with one. Error texts
 * are compared in full, so a change of wording fails these tests.
 */
#include "model/owner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypto/crypto.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs each test on a fresh site folder.
class OwnerFile : public ::testing::Test {
 protected:
  // An Error tests true when it carries a failure, hence ASSERT_FALSE for success here and below.
  void SetUp() override { ASSERT_FALSE(platform::crypto::initialize()); }

  std::vector<std::string> folderNames() const { return test_support::folderNames(dir_.path()); }
  std::string at(const std::string& relative) const { return site_.root() + relative; }

  test_support::TempDir dir_;
  model::Site site_{dir_.path().string()};
};

// Has no line break of its own, so the cases below can append none, one, two or a second line.
const std::string someHash =
    "$argon2id$v=19$m=65536,t=2,p=1$cVX8Rx660Td0tg3hvAe0nQ$IpDrpzddiS3lSMj6w20jhg09kCB/iShoq9m/"
    "UiLUa7k";

}  // namespace

TEST_F(OwnerFile, WithoutTheFileThereIsNoOwner) {
  auto owner = model::LoadOwner(site_);
  // The outer result says that loading worked, the inner optional whether there is an owner; a
  // missing file is success with an empty optional.
  ASSERT_TRUE(owner) << owner.error().text();
  EXPECT_FALSE(owner->has_value());
}

TEST_F(OwnerFile, SetPasswordWritesWhatLoadOwnerReadsAndCheckPasswordAccepts) {
  ASSERT_FALSE(model::SetPassword(site_, "correct horse battery"));
  auto owner = model::LoadOwner(site_);
  ASSERT_TRUE(owner && owner->has_value());
  const model::Owner& o = **owner;
  EXPECT_EQ(o.fileContent, o.passwordHash + "\n");
  EXPECT_EQ(test_support::readFileOrEmpty(at(".owner")), o.fileContent);
  EXPECT_TRUE(model::CheckPassword(o, "correct horse battery"));
  // One character short of the real password, so a match on a mere prefix would show.
  EXPECT_FALSE(model::CheckPassword(o, "correct horse batter"));
  EXPECT_EQ(folderNames(), std::vector<std::string>{".owner"});

  // Nine characters, one below the minimum; the refusal must come before the stored file is
  // touched.
  platform::Error refused = model::SetPassword(site_, "123456789");
  EXPECT_EQ(refused.text(), "the password must have at least 10 characters");
  EXPECT_EQ(test_support::readFileOrEmpty(at(".owner")), o.fileContent);
}

TEST_F(OwnerFile, AFileThatHoldsNoUsableHashIsAnError) {
  struct Case {
    std::string name, content, error;
  };
  const std::vector<Case> cases = {
      {"empty", "", at(".owner") + ": not a password hash"},
      {"a password in clear", "correct horse battery\n", at(".owner") + ": not a password hash"},
      {"a second line", someHash + "\nmore\n", at(".owner") + ": not a password hash"},
      {"two line breaks", someHash + "\n\n", at(".owner") + ": not a password hash"},
      {"a hash cut short", someHash.substr(0, 40) + "\n", at(".owner") + ": not a password hash"},
  };
  for (const auto& c : cases) {
    dir_.write(".owner", c.content);
    auto owner = model::LoadOwner(site_);
    ASSERT_FALSE(owner) << c.name;
    EXPECT_EQ(owner.error().text(), c.error) << c.name;
  }
  dir_.write(".owner", someHash);  // without a line break it is one still
  EXPECT_TRUE(model::LoadOwner(site_));

  // The name has to be free before a folder can take it.
  fs::remove(at(".owner"));
  fs::create_directory(at(".owner"));
  auto directory = model::LoadOwner(site_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().text(), "read " + at(".owner") + ": is a directory");

  // A link is never followed, whether it leads to nothing or to a good file: the site stays
  // closed rather than opening, or taking a password from somewhere else.
  dir_.write("elsewhere", someHash + "\n");
  // Link targets are relative to the site folder, so "elsewhere" reaches the file just written and
  // "gone" reaches nothing. The remove takes away the empty folder in the first round and the link
  // itself, not its target, in the second.
  for (std::string target : {"gone", "elsewhere"}) {
    fs::remove(at(".owner"));
    fs::create_symlink(target, at(".owner"));
    auto link = model::LoadOwner(site_);
    ASSERT_FALSE(link) << target;
    EXPECT_EQ(link.error().text(), "open " + at(".owner") + ": too many levels of symbolic links")
        << target;
  }
}

TEST_F(OwnerFile, ANewPasswordKeepsTheFilesOwnerAndMode0600) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  ASSERT_FALSE(model::SetPassword(site_, "first password"));
  ASSERT_EQ(::chown(at(".owner").c_str(), 65534, 65534), 0);
  // Differs from 0600 on purpose: the second SetPassword has to tighten the mode while it keeps
  // the user and group set above.
  ASSERT_EQ(::chmod(at(".owner").c_str(), 0640), 0);
  ASSERT_FALSE(model::SetPassword(site_, "second password"));
  struct stat st{};
  ASSERT_EQ(::stat(at(".owner").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  // The mask drops the file-type bits of st_mode and keeps the permission, setuid, setgid and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}
