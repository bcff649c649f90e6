/*
 * Finds a file's Content-Type by cutting the extension off its path and scanning a constant table
 * from the top, where the first match wins. The result views a string literal, so it outlives the
 * path passed in.
 */
#include "platform/http/content_type_table.h"

#include <array>
#include <utility>

#include "platform/ascii.h"

namespace platform::http {
namespace {

// The site's own files are UTF-8 text; a charset on every text type keeps a browser from
// guessing another.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> types{{
    {"avif", "image/avif"},
    {"css", "text/css; charset=utf-8"},
    {"gif", "image/gif"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml; charset=utf-8"},
    {"zip", "application/zip"},
}};

}  // namespace

std::string_view extensionOf(std::string_view path) {
  // Without a "/", rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
  // Cutting here first keeps a directory's dot out: "v1.2/readme" has no extension.
  std::string_view name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  // "a.tar.gz" gives "gz"; for "a." the start equals the size, which substr allows, and the result
  // is empty.
  return name.substr(dot + 1);
}

std::string_view contentTypeForPath(std::string_view path) {
  std::string_view extension = extensionOf(path);
  for (const auto& [known, type] : types) {
    if (asciiEqualFold(known, extension)) return type;
  }
  // An empty extension also ends here, as no key is empty.
  return "application/octet-stream";
}

}  // namespace platform::http
