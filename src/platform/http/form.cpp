/*
 * Fills the request's form caches and looks names up in them. Each cache is an optional that is
 * set before its parsing starts, so its presence marks the work as begun and a later call returns
 * the stored r.formError without reading the body again. parseMultipartForm runs parseForm first,
 * and formValue runs both. The two body parsers share one body stream, and each leaves it unread
 * unless the content type is its own.
 */
#include "platform/http/form.h"

#include <algorithm>
#include <vector>

#include "platform/http/escape.h"
#include "platform/http/media_type.h"
#include "platform/http/multipart.h"

namespace platform::http {
namespace {

constexpr std::size_t readChunkBytes = 16384;

// Decodes one name or value of a pair: "+" is a space, "%" and two hex digits a byte.
Result<std::string> unescape(std::string_view text) { return percentDecode(text, Plus::space); }

// Later errors are dropped: an Error tests true once it holds a failure.
void keepFirst(Error& first, Error error) {
  if (!first) first = std::move(error);
}

bool mayCarryUrlEncodedBody(beast::http::verb method) {
  using beast::http::verb;
  return method == verb::post || method == verb::put || method == verb::patch;
}

std::string_view contentType(const Request& r) {
  auto value = r.header[beast::http::field::content_type];
  return {value.data(), value.size()};
}

// Reads the whole body, but never more than limit + 1 bytes: one more than limit is enough to
// know it is too large.
Task<Result<std::string>> readBody(BodyReader& body, std::size_t limit) {
  std::string data;
  while (data.size() <= limit) {
    std::size_t size = data.size();
    // The last read may ask for a single byte: with limit 10 and 10 bytes held, room is 11 - 10 =
    // 1. If that byte arrives, size 11 ends the loop and the body is refused; if the body ends
    // there, its 10 bytes are returned.
    std::size_t room = std::min(readChunkBytes, limit + 1 - size);
    data.resize(size + room);
    Result<std::size_t> n = co_await body.read({data.data() + size, room});
    if (!n) co_return std::unexpected(n.error());
    // Cuts off the part of the room that the read left unfilled, so data holds only body bytes.
    data.resize(size + std::min(*n, room));
    if (*n == 0) co_return data;
  }
  co_return std::unexpected(Error("http: POST too large"));
}

Task<Error> parseUrlEncodedBody(Request& r) {
  if (!mayCarryUrlEncodedBody(r.method()) || contentType(r).empty()) co_return Error();
  Result<MediaType> type = parseMediaType(contentType(r));
  if (!type) co_return type.error();
  if (type->type != "application/x-www-form-urlencoded") co_return Error();
  Result<std::string> body = co_await readBody(r.body, maxUrlEncodedBodyBytes);
  if (!body) co_return body.error();
  co_return parseQuery(*body, *r.postForm);
}

Task<Error> parseMultipartBody(Request& r, std::size_t maxMemory) {
  if (contentType(r).empty()) co_return Error();
  Result<MediaType> type = parseMediaType(contentType(r));
  if (!type) co_return type.error();
  if (type->type != "multipart/form-data") co_return Error();
  std::string boundary = type->param("boundary");
  // Without a boundary the parts can't be told apart, so nothing is read.
  if (boundary.empty()) co_return Error("no multipart boundary param in Content-Type");

  MultipartFormParser parser(boundary, maxMemory);
  std::vector<char> buffer(readChunkBytes);
  Error error;
  // The loop ends at the closing delimiter, so what follows it may still be unread in r.body.
  while (!error && !parser.done()) {
    Result<std::size_t> n = co_await r.body.read(buffer);
    if (!n)
      error = n.error();
    else if (*n == 0)
      error = parser.finish();
    else
      error = parser.feed({buffer.data(), std::min(*n, buffer.size())});
  }
  *r.multipartForm = std::move(parser.fields());
  // After a failure the cache still holds the fields completed before it.
  co_return error;
}

}  // namespace

Error parseQuery(std::string_view text, Values& out) {
  Error first;
  while (!text.empty()) {
    std::size_t separator = text.find_first_of("&;");
    std::string_view pair = text.substr(0, separator);
    // The npos case needs its own branch: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    text.remove_prefix(separator == std::string_view::npos ? text.size() : separator + 1);
    if (pair.empty()) continue;

    // Only the first "=" splits: "a=b=c" is a with "b=c", and "a" alone is a with an empty value.
    std::size_t equals = pair.find('=');
    Result<std::string> name = unescape(pair.substr(0, equals));
    if (!name) {
      keepFirst(first, name.error());
      continue;
    }
    Result<std::string> value =
        unescape(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
    if (!value) {
      keepFirst(first, value.error());
      continue;
    }
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return first;
}

Task<Error> parseForm(Request& r) {
  if (r.postForm) co_return r.formError;
  r.postForm.emplace();
  r.queryForm.emplace();
  Error bodyError = co_await parseUrlEncodedBody(r);
  // The query is parsed even when the body failed, so its fields are there beside the error.
  Error queryError = parseQuery(r.rawQuery, *r.queryForm);
  keepFirst(r.formError, bodyError);
  keepFirst(r.formError, queryError);
  co_return r.formError;
}

Task<Error> parseMultipartForm(Request& r, std::size_t maxMemory) {
  // A failure of the other forms stays in r.formError, which is what this returns.
  static_cast<void>(co_await parseForm(r));
  // The first call's maxMemory holds; a later call with another value parses nothing.
  if (r.multipartForm) co_return r.formError;
  r.multipartForm.emplace();
  Error multipartError = co_await parseMultipartBody(r, maxMemory);
  keepFirst(r.formError, multipartError);
  co_return r.formError;
}

Task<Result<std::string>> formValue(Request& r, std::string_view name) {
  // One bad escape in the query string is enough to fail the lookup of every name.
  if (Error error = co_await parseMultipartForm(r)) co_return std::unexpected(error);
  // All three caches are set by now, even for a request without a body, so they can be
  // dereferenced. The order decides which value wins.
  for (const Values* form : {&*r.postForm, &*r.queryForm, &*r.multipartForm})
    if (std::optional<std::string> value = firstValue(*form, name)) co_return std::move(*value);
  co_return std::string();
}

}  // namespace platform::http
