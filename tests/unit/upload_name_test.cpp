/*
 * Checks the rules for names of uploaded files: IsUploadName accepts or refuses a name as it
 * stands, CleanUploadName turns what a client sent into a tidier one, and UploadExtension gives
 * the part after the last dot. Cleaning does not promise an acceptable name, so its result still
 * has to pass IsUploadName.
 */
#include "model/upload_name.h"

#include <gtest/gtest.h>

#include <string>

namespace model {
namespace {

// The length limit counts the extension: 96 letters and ".png" make 100 bytes and pass, one more
// is refused. The name with a NUL is built with its length, 6, or it would shrink to "a".
TEST(UploadName, TakesLettersDigitsDashesAndOneAllowedExtension) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"garden.jpg", true},
      {"Garden_2-b.jpeg", true},
      {"a.png", true},
      {"x.pdf", true},
      {"notes.txt", true},
      {"song.mp3", true},
      {"clip.webm", true},
      {"all.zip", true},
      {"photo.JPG", false},    // the extension is in lower case
      {"page.html", false},    // a browser would run it
      {"drawing.svg", false},  // likewise
      {"a.b.jpg", false},      // one dot only
      {".jpg", false},         // no name before it
      {"jpg", false},          // no extension
      {"a b.jpg", false},
      {"a/b.jpg", false},
      {"../x.jpg", false},
      {"a.", false},
      {"caf\xc3\xa9.png", false},
      {std::string(96, 'a') + ".png", true},
      {std::string(97, 'a') + ".png", false},  // longer than 100 bytes
      {std::string("a\0.png", 6), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUploadName(c.name), c.ok) << c.name;
}

// Only the part after the last slash or backslash is kept. Each run of other characters becomes
// one dash, dropped at the ends, and the extension goes to lower case: "My Garden (2).JPG" gives
// "My-Garden-2.jpg". With nothing left before the dot, the name is "file".
TEST(UploadName, CleansTheNameAClientSent) {
  const struct {
    std::string_view filename;
    std::string cleaned;
  } cases[] = {
      {"garden.jpg", "garden.jpg"},
      {"My Garden (2).JPG", "My-Garden-2.jpg"},
      {"C:\\Users\\me\\Pictures\\rose.png", "rose.png"},
      {"/home/me/a..b.pdf", "a-b.pdf"},
      {"..png", "file.png"},
      {"caf\xc3\xa9 au lait.txt", "caf-au-lait.txt"},
      {"noextension", "noextension"},
      {"__ok--.zip", "__ok.zip"},  // no dash before the dot
      {"  spaced  .gif", "spaced.gif"},
      {"drawing.svg", "drawing.svg"},  // cleaned, and still refused for its extension
      {"", "file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanUploadName(c.filename), c.cleaned) << c.filename;
  }
  EXPECT_TRUE(IsUploadName(CleanUploadName("My Garden (2).JPG")));
  // The cut takes letters from the name and leaves ".jpeg" whole, or the result would not be
  // accepted.
  std::string longName = CleanUploadName(std::string(300, 'x') + ".jpeg");
  EXPECT_EQ(longName.size(), maxUploadNameBytes);
  EXPECT_TRUE(IsUploadName(longName));
}

TEST(UploadName, ExtensionIsWhatFollowsTheLastDot) {
  EXPECT_EQ(UploadExtension("a.jpg"), "jpg");
  EXPECT_EQ(UploadExtension("a.tar.gz"), "gz");
  // Without a dot the extension is empty, not the whole name.
  EXPECT_EQ(UploadExtension("a"), "");
}

}  // namespace
}  // namespace model
