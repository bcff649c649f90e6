/*
 * Turns an opened file into a response value without reading its bytes. serveFile takes the
 * validators and size from the file's stored stat, then settles the outcome in order:
 * preconditions, range, whole file. For 200 and 206 the descriptor moves into the response, which
 * keeps the file open until it is sent.
 */
#include "platform/http/serve_file.h"

#include <memory>
#include <utility>

#include "platform/http/byte_range.h"
#include "platform/http/conditional.h"
#include "platform/http/reply.h"

namespace platform::http {
namespace {

using beast::http::field;
using beast::http::verb;

beast::string_view view(std::string_view text) { return {text.data(), text.size()}; }
std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

// The part of the file a GET's Range and If-Range ask for.
RangeAnswer rangeOf(const Request& r, std::string_view etag, std::int64_t lastModified,
                    std::uint64_t size) {
  auto range = r.header.find(field::range);
  // A HEAD request's Range is ignored, so HEAD never gets 206 or 416.
  if (r.method() != verb::get || range == r.header.end()) return {};
  auto ifRange = r.header.find(field::if_range);
  if (ifRange != r.header.end() && !ifRangeAllows(view(ifRange->value()), etag, lastModified))
    return {};
  return evaluateRange(view(range->value()), size);
}

}  // namespace

Response serveFile(const Request& r, ServedFile file, std::string_view contentType, Fields header) {
  const std::string etag = entityTag(stampOf(file.stat));
  const std::int64_t lastModified = file.stat.st_mtim.tv_sec;
  const auto size = static_cast<std::uint64_t>(file.stat.st_size);
  // Set before the outcome is chosen, so 304 and 206 carry the same validators as 200.
  header.set(field::content_type, view(contentType));
  header.set("X-Content-Type-Options", "nosniff");
  header.set(field::etag, etag);
  header.set(field::last_modified, httpDate(lastModified));
  header.set(field::accept_ranges, "bytes");

  if (evaluatePreconditions(r.method(), r.header, etag, lastModified) == Precondition::notModified)
    return {.status = 304, .header = std::move(header), .body = {}};

  RangeAnswer range = rangeOf(r, etag, lastModified, size);
  if (range.kind == RangeAnswer::unsatisfiable) {
    header.set(field::content_range, unsatisfiedContentRange(size));
    // error() keeps the validators and Content-Range but replaces Content-Type, as the body is now
    // a message.
    return error("416 range not satisfiable", 416, std::move(header));
  }
  Response res{.status = 200, .header = std::move(header), .body = {}};
  FileBody body{std::make_shared<const FileDescriptor>(std::move(file.fd)), 0, size};
  if (range.kind == RangeAnswer::partial) {
    res.status = 206;
    res.header.set(field::content_range, contentRange(range.range, size));
    // For "bytes=100-199" of a 1000-byte file, offset and length both become 100, while
    // Content-Range still gives 1000 as the size.
    body.offset = range.range.first;
    body.length = range.range.length();
  }
  res.file = std::move(body);
  return res;
}

}  // namespace platform::http
