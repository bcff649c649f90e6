// Conditional requests: the validators a file is served with (ETag, Last-Modified), HTTP-dates,
// and whether If-None-Match or If-Modified-Since lets the server answer 304.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/file_stamp.h"
#include "platform/http/asio.h"

namespace platform::http {

// A strong ETag for the file a stamp describes, in quotes: its inode, size and modification time
// in nanoseconds, so a file rewritten or renamed over within one second still gets a new one.
std::string entityTag(const FileStamp& stamp);

// The seconds since the epoch as an IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::int64_t secondsSinceEpoch);

// The seconds since the epoch an HTTP-date names, in any of its three forms (IMF-fixdate,
// RFC 850's "Sunday, 06-Nov-94 08:49:37 GMT", asctime's "Sun Nov  6 08:49:37 1994"); nothing
// when text is none of them or names no real date. A two-digit year is the one nearest in the
// past that is not more than 50 years ahead of nowYear.
std::optional<std::int64_t> parseHttpDate(std::string_view text, int nowYear);
// As above, against the current year.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

// True when the If-None-Match list (field lines joined by commas) holds "*" or an entity-tag
// equal to etag by the weak comparison (W/"x" matches "x").
bool noneMatchHits(std::string_view ifNoneMatch, std::string_view etag);

enum class Precondition {
  proceed,             // answer as usual
  notModified,         // 304, with the validators and no body
  preconditionFailed,  // 412: If-None-Match matched on a method that changes something
};

// What a request's If-None-Match and If-Modified-Since say for a resource with these
// validators (lastModified in seconds since the epoch). If-Modified-Since counts only when
// If-None-Match is absent, and only for GET and HEAD; an invalid date is ignored.
Precondition evaluatePreconditions(beast::http::verb method, const beast::http::fields& request,
                                   std::string_view etag, std::int64_t lastModified);

}  // namespace platform::http
