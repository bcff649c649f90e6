// Answering GET and HEAD with a file opened for serving: its type, its validators, the
// conditional and range rules, and its bytes as a file body, sent straight from the file.
#pragma once

#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/static_file.h"

namespace platform::http {

// The answer to r (GET or HEAD) with file, served as contentType with header's fields first
// (Cache-Control, say), then X-Content-Type-Options "nosniff", ETag, Last-Modified and
// Accept-Ranges "bytes". If-None-Match or If-Modified-Since that hold give 304 with the same
// fields and no body; a GET's Range (as If-Range allows) gives 206 with Content-Range and those
// bytes alone, or 416 with "Content-Range: bytes */size"; otherwise 200 with the whole file.
Response serveFile(const Request& r, ServedFile file, std::string_view contentType,
                   Fields header = {});

}  // namespace platform::http
