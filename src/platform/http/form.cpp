#include "platform/http/form.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/http/escape.h"
#include "platform/http/media_type.h"
#include "platform/http/multipart.h"

namespace platform::http {
namespace {

constexpr std::string_view tooLarge = "http: POST too large";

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

// The body's size as its Content-Length gives it; nothing for a chunked body.
std::optional<std::uint64_t> declaredLength(const Request& r) {
  auto value = r.header[beast::http::field::content_length];
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

// Counts what r's forms keep in memory as total bytes; when the process has no room for them,
// sets the request's refusal and returns the error to fail with.
Error holdBody(Request& r, std::size_t total) {
  if (r.bodyHeld.raiseTo(total, r.limits.maxBodyBytesHeld)) return Error();
  r.refusal = Refusal{503, "503 server busy; try again later", r.limits.retryBusyAfter};
  return Error("http: too many request bodies in memory");
}

Error refuseTooManyFields(Request& r) {
  r.refusal = Refusal{400, "400 too many form fields", {}};
  return Error("http: too many form fields");
}

// The number of pairs in text, as parseQuery splits it, counted without decoding any.
std::size_t countPairs(std::string_view text) {
  std::size_t pairs = 0;
  bool inPair = false;
  for (char c : text) {
    bool separator = c == '&' || c == ';';
    if (!separator && !inPair) ++pairs;
    inPair = !separator;
  }
  return pairs;
}

// The bytes of the fields' names and values.
std::size_t bytesOf(const Values& fields) {
  std::size_t bytes = 0;
  for (const auto& [name, value] : fields) bytes += name.size() + value.size();
  return bytes;
}

// Reads the whole body, but never more than limit + 1 bytes: one more than limit is enough to
// know it is too large. Each read lands in a buffer of its own, so that a body arriving in tiny
// pieces costs time in proportion to its bytes. The bytes are counted as they arrive: a head
// that declares a long body holds nothing until the body comes.
Task<Result<std::vector<char>>> readBody(Request& r, std::size_t limit) {
  std::optional<std::uint64_t> length = declaredLength(r);
  if (length && *length > limit) co_return std::unexpected(Error(std::string(tooLarge)));
  // Room for the whole body at once, so that it never moves (a moved buffer would be left with
  // the allocator a while): address space only, as the system gives a page memory when the
  // first byte lands in it.
  std::vector<char> data;
  data.reserve(length ? *length : limit + 1);
  std::vector<char> piece(r.limits.readBytes);
  while (data.size() <= limit) {
    std::size_t room = std::min(piece.size(), limit + 1 - data.size());
    Result<std::size_t> n = co_await r.body.read({piece.data(), room});
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return data;
    std::size_t got = std::min(*n, room);
    if (Error error = holdBody(r, data.size() + got)) co_return std::unexpected(error);
    data.insert(data.end(), piece.data(), piece.data() + got);
  }
  co_return std::unexpected(Error(std::string(tooLarge)));
}

Task<Error> parseUrlEncodedBody(Request& r, Values& out) {
  if (!mayCarryUrlEncodedBody(r.method()) || contentType(r).empty()) co_return Error();
  Result<MediaType> type = parseMediaType(contentType(r));
  if (!type) co_return type.error();
  if (type->type != "application/x-www-form-urlencoded") co_return Error();
  Result<std::vector<char>> body = co_await readBody(r, r.limits.maxUrlEncodedBodyBytes);
  if (!body) co_return body.error();
  std::string_view text(body->data(), body->size());
  if (countPairs(text) > r.limits.maxFormFields) co_return refuseTooManyFields(r);
  Error error = parseQuery(text, out);
  // Until the body is freed, it and the fields decoded from it are held together.
  if (Error held = holdBody(r, body->size() + bytesOf(out))) co_return held;
  co_return error;
}

// The multipart body of r into out, file parts to files when given; a body of more than
// maxBodyBytes fails with uploadTooLarge (unread when its Content-Length says so).
Task<Error> parseMultipartBody(Request& r, Values& out, FilePartSink* files = nullptr,
                               std::optional<std::uint64_t> maxBodyBytes = std::nullopt) {
  if (contentType(r).empty()) co_return Error();
  Result<MediaType> type = parseMediaType(contentType(r));
  if (!type) co_return type.error();
  if (type->type != "multipart/form-data") co_return Error();
  std::string boundary = type->param("boundary");
  if (boundary.empty()) co_return Error("no multipart boundary param in Content-Type");
  std::optional<std::uint64_t> length = declaredLength(r);
  if (maxBodyBytes && length && *length > *maxBodyBytes)
    co_return Error(std::string(uploadTooLarge));

  const Limits& limits = r.limits;
  MultipartFormParser parser(boundary, limits.maxMultipartFieldBytes,
                             limits.maxMultipartHeaderBytes, limits.maxFormFields);
  parser.sendFilesTo(files);
  std::vector<char> buffer(limits.readBytes);
  std::uint64_t received = 0;
  Error error;
  while (!error && !parser.done()) {
    Result<std::size_t> n = co_await r.body.read(buffer);
    if (!n)
      error = n.error();
    else if (*n == 0)
      error = parser.finish();
    else if (maxBodyBytes && (received += *n) > *maxBodyBytes)
      error = Error(std::string(uploadTooLarge));
    else
      error = parser.feed({buffer.data(), std::min(*n, buffer.size())});
    if (!error) error = holdBody(r, parser.keptBytes());
  }
  if (parser.tooManyFields()) co_return refuseTooManyFields(r);
  out = std::move(parser.fields());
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
  Values& postForm = r.postForm.emplace();
  Values& queryForm = r.queryForm.emplace();
  Error bodyError = co_await parseUrlEncodedBody(r, postForm);
  Error queryError = parseQuery(r.rawQuery, queryForm);
  keepFirst(r.formError, bodyError);
  keepFirst(r.formError, queryError);
  co_return r.formError;
}

Task<Error> parseMultipartForm(Request& r) {
  // A failure of the other forms stays in r.formError, which is what this returns.
  static_cast<void>(co_await parseForm(r));
  if (r.multipartForm) co_return r.formError;
  Values& multipartForm = r.multipartForm.emplace();
  Error multipartError = co_await parseMultipartBody(r, multipartForm);
  keepFirst(r.formError, multipartError);
  co_return r.formError;
}

Task<Error> parseMultipartUpload(Request& r, FilePartSink& files, std::uint64_t maxBodyBytes) {
  static_cast<void>(co_await parseForm(r));
  if (r.multipartForm) co_return r.formError;
  Values& multipartForm = r.multipartForm.emplace();
  Error multipartError = co_await parseMultipartBody(r, multipartForm, &files, maxBodyBytes);
  keepFirst(r.formError, multipartError);
  co_return r.formError;
}

bool isUploadTooLarge(const Error& error) { return error.text() == uploadTooLarge; }

Task<Result<std::string>> formValue(Request& r, std::string_view name) {
  if (Error error = co_await parseMultipartForm(r)) co_return std::unexpected(error);
  for (const std::optional<Values>* form : {&r.postForm, &r.queryForm, &r.multipartForm}) {
    assert(form->has_value());  // parseMultipartForm has parsed all three
    if (!form->has_value()) continue;
    if (std::optional<std::string> value = firstValue(**form, name)) {
      // The handler gets a copy of its own, counted with the rest of what the request holds.
      if (Error error = holdBody(r, r.bodyHeld.held() + value->size()))
        co_return std::unexpected(error);
      co_return std::move(*value);
    }
  }
  co_return std::string();
}

Result<std::string> queryValue(const Request& r, std::string_view name) {
  Values fields;
  if (Error error = parseQuery(r.rawQuery, fields)) return std::unexpected(error);
  return firstValue(fields, name).value_or("");
}

}  // namespace platform::http
