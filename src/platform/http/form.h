// Form parsing: the fields of the query string, of a URL-encoded body and of a multipart body,
// each parsed once per request into the request's caches, and the combined lookup over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/asio.h"
#include "platform/http/multipart.h"
#include "platform/http/request.h"
#include "platform/http/values.h"

namespace platform::http {

// Splits a query string or URL-encoded body into fields appended to out: pairs separated by "&"
// or ";", "+" a space, "%" and two hex digits a byte. Pairs with a bad escape are dropped; returns
// the first such error (invalid URL escape "%zz"), or no error.
Error parseQuery(std::string_view text, Values& out);

// Parses, once per request, the URL-encoded body of a POST, PUT or PATCH request (content type
// application/x-www-form-urlencoded; a request without a content type has no body fields) into
// r.postForm and the query string into r.queryForm. Returns the first failure, body before query
// string (later calls return r.formError). A body over r.limits.maxUrlEncodedBodyBytes fails with
// "http: POST too large", and one whose Content-Length says so is not read at all.
//
// Each body byte kept in memory is counted in r.bodyHeld against r.limits.maxBodyBytesHeld for
// the whole process as it arrives, and so are the fields decoded from the body; a body that
// finds no room sets r.refusal to 503 with Retry-After, and one with more than
// r.limits.maxFormFields fields sets it to 400. Either also fails the parse.
Task<Error> parseForm(Request& r);

// parseForm, then, once, the multipart/form-data body (whatever the method) into r.multipartForm:
// fields kept in memory up to r.limits.maxMultipartFieldBytes in all; file parts (with a
// filename) are skipped without being kept. A body that is not multipart is no error. Returns
// the first failure of either, which stays in r.formError. Memory and fields are counted as for
// parseForm.
Task<Error> parseMultipartForm(Request& r);

// The failure of an upload's body that is larger than it may be.
inline constexpr std::string_view uploadTooLarge = "http: upload too large";

// parseMultipartForm for a body that carries files: the content of its file parts goes to files
// as it arrives, and a body of more than maxBodyBytes fails with uploadTooLarge (one whose
// Content-Length says so is not read at all). Call it before anything else reads the forms.
Task<Error> parseMultipartUpload(Request& r, FilePartSink& files, std::uint64_t maxBodyBytes);

// True for the failure of an upload's body past its size.
bool isUploadTooLarge(const Error& error);

// The first value of name among the body fields, then the query string, then the multipart
// fields; the empty text when absent; an Error when any of the forms can't be read. The copy
// returned is counted in r.bodyHeld too: one the budget has no room for is refused as above.
Task<Result<std::string>> formValue(Request& r, std::string_view name);

// The first value of name in the query string alone, never reading the body: for a request
// that takes no form body; the empty text when absent; an Error for a bad escape.
Result<std::string> queryValue(const Request& r, std::string_view name);

}  // namespace platform::http
