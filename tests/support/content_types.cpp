/*
 * Strings and multipart pieces that tests join by plain concatenation: the header lines and parts
 * bring their own CRLF, and the boundary in multipartType has to match the one in both part
 * builders.
 */
#include "support/content_types.h"

namespace test_support {

// Never destroyed, so that no test's static object outlives them.
const std::string& htmlType = *new std::string("text/html; charset=utf-8");
const std::string& textType = *new std::string("text/plain; charset=utf-8");
const std::string& urlEncoded =
    *new std::string("Content-Type: application/x-www-form-urlencoded\r\n");
const std::string& multipartType =
    *new std::string("Content-Type: multipart/form-data; boundary=b0\r\n");

// The empty line ends the part's headers. The value goes in unescaped, so one containing
// "\r\n--b0" would end the part early.
std::string multipartField(const std::string& name, const std::string& value) {
  return "--b0\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

std::string multipartFile(const std::string& name, const std::string& filename,
                          const std::string& bytes) {
  return "--b0\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
}

}  // namespace test_support
