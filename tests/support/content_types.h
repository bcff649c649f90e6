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

// One file part of such a body: field name, the file's name as a browser sends it, its bytes.
std::string multipartFile(const std::string& name, const std::string& filename,
                          const std::string& bytes);

// The Content-Type header line of a multipart body with the boundary "b0".
extern const std::string& multipartType;

}  // namespace test_support
