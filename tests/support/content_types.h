// The media types the server answers with, and the form bodies and headers tests send it.
#pragma once

#include <string>

namespace test_support {

// What pages and error replies are sent as.
extern const std::string& htmlType;  // "text/html; charset=utf-8"
extern const std::string& textType;  // "text/plain; charset=utf-8"

// The Content-Type header line of a URL-encoded form body, as a request's extra header.
extern const std::string& urlEncoded;

// One field of a multipart form body with the boundary "b0", without the closing delimiter.
std::string multipartField(const std::string& name, const std::string& value);

}  // namespace test_support
