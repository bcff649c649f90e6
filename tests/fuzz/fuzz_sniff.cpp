// Content sniffing of response bodies. Properties: it stays inside the data (the sanitizers see
// every byte it reads; an exception stops the run); the type it gives is a well-formed media
// type; only the first 512 bytes count; and plain text, unless a byte-order mark says so, holds
// no control byte that text does not contain.
#include <string>
#include <string_view>

#include "platform/http/media_type.h"
#include "platform/http/sniff.h"
#include "property.h"

namespace {

bool isBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string_view type = platform::http::detectContentType(body);
  fuzz::require(platform::http::parseMediaType(type).has_value(), "the type is a media type");

  std::string_view sniffed = body.substr(0, 512);
  if (body.size() >= 512) {
    std::string longer = std::string(sniffed) + "\x01<html>more";
    fuzz::require(platform::http::detectContentType(longer) == type &&
                      platform::http::detectContentType(sniffed) == type,
                  "only the first 512 bytes count");
  }
  if (type == "text/plain; charset=utf-8" && !body.starts_with("\xEF\xBB\xBF")) {
    for (unsigned char c : sniffed) fuzz::require(!isBinary(c), "plain text holds no binary byte");
  }
  return 0;
}
