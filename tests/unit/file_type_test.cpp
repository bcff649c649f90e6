// An upload's type from its content: what libmagic finds in the first bytes of each format
// uploads may have, and uploads whose name lies about their content.
#include "platform/file_type.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/fs/fd.h"
#include "support/is_ok.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using namespace std::string_literals;
using test_support::IsOk;

// Gives n as four bytes, highest first, the form in which MP4 and AVIF store their box sizes: 28
// becomes 0, 0, 0, 28.
std::string u32be(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// The smallest files of each kind that libmagic knows for what they are.
const std::string png =
    "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xde"
    "\0\0\0\x0cIDATx\x9c\x63\x60\x60\x60\0\0\0\x04\0\x01\xf6\x17\x38\x55\0\0\0\0IEND\xae\x42\x60\x82"s;
// The s suffix makes a std::string of the whole literal; without it the bytes after the first NUL
// would be lost.
const std::string jpeg = "\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xff\xd9"s;
const std::string gif =
    "GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02D\x01\0;"s;
// The lengths must match the bytes that follow: 18 for the filler, and 30 for WEBP, the 8-byte
// chunk header and the filler together.
const std::string webp = "RIFF\x1e\0\0\0WEBPVP8 \x12\0\0\0"s + std::string(18, '\0');
// The size counts its own four bytes: 4 + 4 for ftyp, 4 for the brand, 4 zeros and 12 for three
// more brands make 28.
const std::string avif = u32be(28) + "ftypavif\0\0\0\0avifmif1miaf"s;
// A 32-byte ftyp box followed by an empty free box, whose 8 bytes are just its size and type.
const std::string mp4 = u32be(32) + "ftypisom\0\0\x02\0isomiso2avc1mp41"s + u32be(8) + "free";
const std::string mp3 = "ID3\x04\0\0\0\0\0\0\xff\xfb\x90\x64"s + std::string(400, '\0');
const std::string webm =
    "\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\xf2\x81\x04\x42\xf3\x81\x08"
    "\x42\x82\x84webm\x42\x87\x81\x04\x42\x85\x81\x02"s;
const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
// An archive without entries is just its 22-byte end record, the 4-byte signature and 18 zeros.
const std::string zip = "PK\x05\x06"s + std::string(18, '\0');
const std::string text = "Tomatoes: 12\nBeans \xe2\x80\x93 3 rows\n";
const std::string html = "<!DOCTYPE html>\n<html><body><script>alert(1)</script></body></html>\n";
const std::string svg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>\n";
// The XML declaration comes first here, so the type has to be found from what follows it. Plain
// XML is reported as text/xml instead.
const std::string svgWithDeclaration =
    "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>\n";

TEST(FileType, EachAllowedFormatIsKnownAndAgreesWithItsNames) {
  struct Case {
    std::string bytes;
    std::string_view type;
    std::vector<std::string_view> extensions;
  };
  // The detected type needn't be text/plain for a .txt name: CSV, shell, C and JSON content is
  // accepted there too, while HTML, SVG and XML are refused in the next test.
  const Case cases[] = {
      {png, "image/png", {"png"}},
      {jpeg, "image/jpeg", {"jpg", "jpeg"}},
      {gif, "image/gif", {"gif"}},
      {webp, "image/webp", {"webp"}},
      {avif, "image/avif", {"avif"}},
      {mp4, "video/mp4", {"mp4"}},
      {mp3, "audio/mpeg", {"mp3"}},
      {webm, "video/webm", {"webm"}},
      {pdf, "application/pdf", {"pdf"}},
      {zip, "application/zip", {"zip"}},
      {text, "text/plain", {"txt"}},
      // Notes that look like something else are still text.
      {"name,count\nbeans,3\ntomatoes,12\n", "text/csv", {"txt"}},
      {"#!/bin/sh\necho hi\n", "text/x-shellscript", {"txt"}},
      {"int main() {\n  return 0;\n}\n", "text/x-c", {"txt"}},
      {"{\"a\": 1}\n", "application/json", {"txt"}},
  };
  for (const Case& c : cases) {
    auto detected = detectMimeType(c.bytes);
    ASSERT_THAT(detected, IsOk());
    EXPECT_EQ(*detected, c.type);
    for (std::string_view extension : c.extensions) {
      EXPECT_TRUE(isUploadExtension(extension));
      EXPECT_THAT(checkUploadType(extension, *detected), IsOk()) << extension;
    }
    // No other allowed name fits it.
    for (std::string_view other :
         {"png", "jpg", "gif", "webp", "avif", "mp4", "mp3", "webm", "pdf", "zip", "txt"}) {
      // Skips the names that do fit, so a PNG is tried under the ten others. The list leaves out
      // jpeg, which is checked above as a second name of the JPEG sample.
      if (std::find(c.extensions.begin(), c.extensions.end(), other) != c.extensions.end()) {
        continue;
      }
      EXPECT_FALSE(checkUploadType(other, *detected).ok()) << c.type << " as ." << other;
    }
  }
}

TEST(FileType, ContentThatLiesAboutItsNameIsRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view extension;
    std::string_view error;
  };
  // There are two kinds of refusal: an accepted extension whose content is of another type, and an
  // extension that isn't accepted at all, whatever the file holds. The second applies even when
  // name and content agree, as for SVG and HTML.
  const Case cases[] = {
      {"a PNG named .pdf", png, "pdf", "the file holds image/png, not what .pdf names"},
      {"HTML named .jpg", html, "jpg", "the file holds text/html, not what .jpg names"},
      {"HTML named .txt", html, "txt", "the file holds text/html, not what .txt names"},
      {"an SVG with script named .png", svg, "png",
       "the file holds image/svg+xml, not what .png names"},
      {"an SVG with script named .txt", svgWithDeclaration, "txt",
       "the file holds image/svg+xml, not what .txt names"},
      {"XML named .txt", "<?xml version=\"1.0\"?>\n<a/>\n", "txt",
       "the file holds text/xml, not what .txt names"},
      {"an SVG as itself", svg, "svg", ".svg files are not accepted"},
      {"HTML as itself", html, "html", ".html files are not accepted"},
      {"a JPEG named .JPG", jpeg, "JPG", ".JPG files are not accepted"},  // names come lower-cased
  };
  for (const Case& c : cases) {
    auto detected = detectMimeType(c.bytes);
    ASSERT_THAT(detected, IsOk()) << c.name;
    // The expected text covers the extension as passed in, so the case of .JPG shows in the
    // message.
    EXPECT_EQ(checkUploadType(c.extension, *detected).text(), c.error) << c.name;
  }
  for (std::string_view never : {"svg", "html", "htm", "xhtml", "xml", "js", "css", ""}) {
    EXPECT_FALSE(isUploadExtension(never)) << never;
  }
}

TEST(FileType, AFileIsJudgedByItsFirstBytesWhereverItsPosition) {
  test_support::TempDir dir;
  // The sample is 69 bytes long and followed by 1 MiB of zeros, so only the start of the file
  // tells its type.
  dir.write("photo.png", png + std::string(1 << 20, '\0'));
  FileDescriptor fd(open((dir.path() / "photo.png").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // Moves the descriptor's position in among the zeros. Detection that read on from there would
  // miss the PNG signature, so it has to look at the start of the file.
  ASSERT_EQ(lseek(fd.get(), 100, SEEK_SET), 100);
  auto detected = detectMimeTypeOfFile(fd.get(), "photo.png");
  ASSERT_THAT(detected, IsOk());
  EXPECT_EQ(*detected, "image/png");
  // The descriptor alone decides what is read; the name passed with it appears in the error text.
  EXPECT_EQ(detectMimeTypeOfFile(-1, "gone.png").error().text(),
            "read gone.png: bad file descriptor");
  auto empty = detectMimeType("");
  ASSERT_THAT(empty, IsOk());
  // Empty content is no error but has a type of its own.
  EXPECT_EQ(*empty, "application/x-empty");
}

// Each thread has a handle of its own on the one database: many at once all get it right.
TEST(FileType, ThreadsDetectAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 8; ++t) {
    // Takes t by value, as the loop changes it while threads run; wrong is shared by reference and
    // therefore atomic.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Threads with even and odd t start on different formats and each alternates, so a result
        // leaking from one thread into another would show as the wrong type.
        const std::string& bytes = (t + i) % 2 == 0 ? png : pdf;
        auto detected = detectMimeType(bytes);
        // bytes refers to one of the two globals without copying, so comparing addresses tells
        // which was chosen. A failed detection is tested first, since it has no value to read.
        if (!detected || *detected != (&bytes == &png ? "image/png" : "application/pdf")) ++wrong;
      }
    });
  }
  // The threads must end before the count is read and before the locals they refer to go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace platform
