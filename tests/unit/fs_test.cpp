// The file-system calls the model is written on: each failure reads as the system's text and
// says whether nothing was there, and the calls that compare or read a part stop where they must.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/fs/file.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/folder.h"
#include "platform/fs/open_file.h"
#include "platform/fs/path.h"
#include "support/is_ok.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_support::IsOk;

// r's value, or otherwise when it holds an error.
template <typename T>
T valueOr(const Result<T>& r, std::type_identity_t<T> otherwise) {
  // T is deduced from r alone, since type_identity_t keeps the second parameter out of deduction.
  // A literal such as "<failed>" can therefore be given for a std::string.
  return r ? *r : otherwise;
}

// GoogleTest builds a new fixture for each test, so each has its own TempDir and may reuse names
// such as "f".
class FileSystem : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return (dir_.path() / name).string(); }
  test_support::TempDir dir_;
};

TEST_F(FileSystem, AFolderListsItsNamesAndAMissingOneIsNotFound) {
  dir_.write("a.txt", "a");
  dir_.write(".hidden", "");
  dir_.write("sub/b", "b");
  auto names = listFolder(dir_.path().string());
  ASSERT_THAT(names, IsOk());
  // The folder's own order is not to be relied on, so the names are sorted before they are
  // compared.
  std::ranges::sort(*names);
  // Hidden names are listed, but "." and ".." are not, and the listing does not go down into sub
  // to find b.
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a.txt", "sub"}));

  auto missing = listFolder(at("none"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
  EXPECT_EQ(missing.error().text(), "open " + at("none") + ": no such file or directory");
  auto notFolder = listFolder(at("a.txt"));
  ASSERT_FALSE(notFolder);
  EXPECT_EQ(notFolder.error().text(), "open " + at("a.txt") + ": not a directory");
}

TEST_F(FileSystem, MakingAFolderSaysWhetherItWasMade) {
  // The fallback is the opposite of what is expected, here and in the next line, so a failed call
  // cannot pass for the right answer.
  EXPECT_EQ(valueOr(makeFolder(at("new")), false), true);
  EXPECT_EQ(valueOr(makeFolder(at("new")), true), false);
  EXPECT_TRUE(fs::is_directory(at("new")));
  // A new folder must give the group no access at all.
  EXPECT_EQ((fs::status(at("new")).permissions() & fs::perms::group_all), fs::perms::none);
  auto nested = makeFolder(at("none/new"));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().text(), "mkdir " + at("none/new") + ": no such file or directory");
  EXPECT_THAT(syncFolder(at("new")), IsOk());
  EXPECT_EQ(syncFolder(at("none")).text(), "open " + at("none") + ": no such file or directory");
}

TEST_F(FileSystem, AStampTellsSizeKindAndWhichFile) {
  dir_.write("f", "12345");
  auto stamp = statFile(at("f"));
  ASSERT_THAT(stamp, IsOk());
  EXPECT_EQ(stamp->size, 5);
  EXPECT_TRUE(stamp->isRegular());
  // The target is relative, so it is looked up from the folder that holds the link.
  fs::create_symlink("f", at("link"));
  auto followed = statFile(at("link"));
  auto link = statLink(at("link"));
  ASSERT_TRUE(followed && link);
  // statFile follows the link to f, while statLink describes the link itself, which is a different
  // file.
  EXPECT_TRUE(followed->sameFile(*stamp));
  EXPECT_TRUE(link->isLink());
  EXPECT_FALSE(link->sameFile(*stamp));
  auto open = openToRead(at("f"));
  ASSERT_THAT(open, IsOk());
  // A stamp taken through the descriptor must equal the one taken by path, or the two could not be
  // compared to see whether a file was changed or replaced.
  EXPECT_EQ(valueOr(statOpenFile(*open, at("f")), FileStamp{}), *stamp);

  auto missing = statFile(at("none"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
  EXPECT_EQ(missing.error().text(), "stat " + at("none") + ": no such file or directory");
}

TEST_F(FileSystem, APrefixStopsAtTheFilesEnd) {
  dir_.write("f", "abcdef");
  EXPECT_EQ(valueOr(readPrefix(at("f"), 3), "<failed>"), "abc");
  EXPECT_EQ(valueOr(readPrefix(at("f"), 100), "<failed>"), "abcdef");
  EXPECT_EQ(readPrefix(at("none"), 3).error().text(),
            "open " + at("none") + ": no such file or directory");
}

TEST_F(FileSystem, ContentsCompareByteForByteAtAnySize) {
  std::string big(200 << 10, 'x');
  dir_.write("a", big);
  dir_.write("b", big);
  dir_.write("shorter", big.substr(1));
  std::string changed = big;
  // The difference lies at byte 153600 of 204800, so a comparison that stopped after a first block
  // would miss it.
  changed[150 << 10] = 'y';
  dir_.write("changed", changed);
  EXPECT_TRUE(fileHolds(at("a"), big));
  EXPECT_FALSE(fileHolds(at("a"), changed));
  EXPECT_FALSE(fileHolds(at("a"), big + "x"));
  // A missing file is not the same as an empty one.
  EXPECT_FALSE(fileHolds(at("none"), ""));
  EXPECT_TRUE(sameContents(at("a"), at("b")));
  EXPECT_FALSE(sameContents(at("a"), at("changed")));
  // The shorter file is a prefix of the other, so only the length tells them apart; both orders
  // are tried because either file may end first.
  EXPECT_FALSE(sameContents(at("a"), at("shorter")));
  EXPECT_FALSE(sameContents(at("shorter"), at("a")));
  EXPECT_FALSE(sameContents(at("a"), at("none")));
}

TEST_F(FileSystem, AnOpenFileIsWrittenReadAndCutByPosition) {
  auto created = createFile(at("log"));
  ASSERT_THAT(created, IsOk());
  // createFile never opens a file that is already there.
  EXPECT_EQ(createFile(at("log")).error().text(), "open " + at("log") + ": file exists");
  EXPECT_THAT(writeAt(*created, 0, "hello world", at("log")), IsOk());
  // Replaces "world" in place with a word of the same length, so nothing of the old text remains
  // behind it.
  EXPECT_THAT(writeAt(*created, 6, "there", at("log")), IsOk());
  EXPECT_THAT(syncFile(*created, at("log")), IsOk());
  auto read = openToRead(at("log"));
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(valueOr(readAt(*read, 0, 100, at("log")), "<failed>"), "hello there");
  EXPECT_EQ(valueOr(readAt(*read, 6, 3, at("log")), "<failed>"), "the");
  // Starting past the end of the 11 bytes is no error and gives an empty text.
  EXPECT_EQ(valueOr(readAt(*read, 50, 3, at("log")), "<failed>"), "");
  EXPECT_THAT(truncateFile(*created, 5, at("log")), IsOk());
  // The reader was opened before the cut and still sees it, as both descriptors refer to one file.
  EXPECT_EQ(valueOr(readAt(*read, 0, 100, at("log")), "<failed>"), "hello");
  // createFile opens for writing only, so reading through its descriptor fails.
  EXPECT_EQ(readAt(*created, 0, 1, at("log")).error().text(),
            "read " + at("log") + ": bad file descriptor");
}

TEST_F(FileSystem, AFileLockedByOneOpenIsRefusedToAnotherUntilItCloses) {
  dir_.write("m", "");
  auto first = openToRead(at("m"));
  auto second = openToRead(at("m"));
  ASSERT_TRUE(first && second);
  // The lock belongs to this open of the file and not to the process, which is why the second open
  // is refused even within the same test.
  EXPECT_THAT(lockWithoutWaiting(*first, at("m")), IsOk());
  EXPECT_EQ(lockWithoutWaiting(*second, at("m")).text(),
            "lock " + at("m") + ": resource temporarily unavailable");
  // Closing is what releases the lock; there is no separate unlock call here.
  static_cast<void>(first->close());
  EXPECT_THAT(lockWithoutWaiting(*second, at("m")), IsOk());
}

TEST_F(FileSystem, NamesAreRemovedRenamedAndLinked) {
  dir_.write("f", "x");
  EXPECT_TRUE(pathExists(at("f")));
  EXPECT_THAT(renameFile(at("f"), at("g")), IsOk());
  EXPECT_FALSE(pathExists(at("f")));
  // The error names the new path, although it is the old one that is missing.
  EXPECT_EQ(renameFile(at("f"), at("h")).text(),
            "rename " + at("h") + ": no such file or directory");
  // The first argument is the text stored in the link and the second is where the link is made.
  EXPECT_THAT(makeLink("g", at("link")), IsOk());
  EXPECT_EQ(valueOr(readLink(at("link")), "<failed>"), "g");
  EXPECT_EQ(makeLink("g", at("link")).text(), "symlink " + at("link") + ": file exists");
  EXPECT_EQ(readLink(at("g")).error().text(), "readlink " + at("g") + ": invalid argument");
  EXPECT_THAT(setMode(at("g"), 0640), IsOk());
  EXPECT_EQ(fs::status(at("g")).permissions(), static_cast<fs::perms>(0640));
  // Removing a link leaves its target alone, as the next line checks.
  EXPECT_THAT(removeFile(at("link")), IsOk());
  EXPECT_TRUE(pathExists(at("g")));
  Error gone = removeFile(at("link"));
  EXPECT_TRUE(gone.isNotFound());
  EXPECT_EQ(gone.text(), "remove " + at("link") + ": no such file or directory");
}

}  // namespace
}  // namespace platform
