// Form parsing: the fields of the query string, of a URL-encoded body and of a multipart body,
// each parsed once per request into the request's caches, and the combined lookup over them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/asio.h"
#include "platform/http/request.h"
#include "platform/http/values.h"

namespace platform::http {

// A URL-encoded body may hold this many bytes.
inline constexpr std::size_t maxUrlEncodedBodyBytes = 10485760;

// Splits a query string or URL-encoded body into fields appended to out: pairs separated by "&"
// or ";", "+" a space, "%" and two hex digits a byte. Pairs with a bad escape are dropped; returns
// the first such error (invalid URL escape "%zz"), or no error.
Error parseQuery(std::string_view text, Values& out);

// Parses, once per request, the URL-encoded body of a POST, PUT or PATCH request (content type
// application/x-www-form-urlencoded, at most maxUrlEncodedBodyBytes; a request without a content
// type has no body fields) into r.postForm and the query string into r.queryForm. Returns the
// first failure, body before query string (later calls return r.formError).
Task<Error> parseForm(Request& r);

// parseForm, then, once, the multipart/form-data body (whatever the method) into r.multipartForm:
// fields kept in memory up to maxMemory bytes in all; file parts (with a filename) are skipped
// without being kept. A body that is not multipart is no error. Returns the first failure of
// either, which stays in r.formError.
Task<Error> parseMultipartForm(Request& r, std::size_t maxMemory = 32 << 20);

// The first value of name among the body fields, then the query string, then the multipart
// fields; the empty text when absent; an Error when any of the forms can't be read.
Task<Result<std::string>> formValue(Request& r, std::string_view name);

}  // namespace platform::http
