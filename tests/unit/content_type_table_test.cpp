// The type a served file goes out as, from its name alone.
#include "platform/http/content_type_table.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

TEST(ContentTypeTable, TypeByExtension) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  const Case cases[] = {
      {"style.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"module.mjs", "text/javascript; charset=utf-8"},
      {"about.html", "text/html; charset=utf-8"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"feed.xml", "text/xml; charset=utf-8"},
      {"data.json", "application/json"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.avif", "image/avif"},
      {"logo.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},
      {"f.otf", "font/otf"},
      {"cv.pdf", "application/pdf"},
      {"app.wasm", "application/wasm"},
      {"song.mp3", "audio/mpeg"},
      {"clip.mp4", "video/mp4"},
      {"clip.webm", "video/webm"},
      {"all.zip", "application/zip"},
      // The case of the extension does not matter; only the last one counts.
      {"PHOTO.JPG", "image/jpeg"},
      {"Style.Css", "text/css; charset=utf-8"},
      {"archive.tar.gz", "application/octet-stream"},
      {"page.html.bak", "application/octet-stream"},
      // Unknown, missing or only a dot-name: bytes.
      {"setup.sh", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".css", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
      // A dot in a folder's name is no extension of the file.
      {"v1.css/README", "application/octet-stream"},
      {"fonts/Inter.woff2", "font/woff2"},
  };
  for (const Case& c : cases) EXPECT_EQ(contentTypeForPath(c.path), c.type) << c.path;
}

TEST(ContentTypeTable, ExtensionOf) {
  EXPECT_EQ(extensionOf("a/b.c/d.Tar.GZ"), "GZ");
  EXPECT_EQ(extensionOf("a/.profile"), "");
  EXPECT_EQ(extensionOf("a.b/c"), "");
  EXPECT_EQ(extensionOf("x.y."), "");
}

}  // namespace
}  // namespace platform::http
