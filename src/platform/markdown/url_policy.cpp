#include "platform/markdown/url_policy.h"

#include "platform/ascii.h"
#include "platform/http/escape.h"
#include "platform/templates/templates.h"

namespace platform::markdown {

namespace {

std::string_view trimmed(std::string_view url) {
  std::size_t start = url.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return url.substr(start, url.find_last_not_of(' ') - start + 1);
}

bool isSchemeByte(char c) { return asciiIsAlnum(c) || c == '+' || c == '-' || c == '.'; }

// The characters an href may hold as they are: the URL syntax's own, "%" of escapes, and "&",
// which attributeUrl escapes as HTML.
bool keepInUrl(unsigned char c) {
  static constexpr std::string_view kept = "-._~:/?#[]@!$&()*+,;=%";
  return asciiIsAlnum(static_cast<char>(c)) || kept.find(static_cast<char>(c)) != kept.npos;
}

}  // namespace

Destination destinationOf(std::string_view url) {
  url = trimmed(url);
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return Destination::refused;
  }
  // A scheme is what comes before the first ":" when no "/", "?" or "#" does.
  std::size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon < url.find_first_of("/?#")) {
    std::string_view scheme = url.substr(0, colon);
    for (char c : scheme) {
      if (!isSchemeByte(c)) return Destination::refused;
    }
    return asciiEqualFold(scheme, "http") || asciiEqualFold(scheme, "https") ||
                   asciiEqualFold(scheme, "mailto")
               ? Destination::outside
               : Destination::refused;
  }
  // A "\\" (which browsers read as "/") is written percent-encoded, so only "//" names a host.
  return url.starts_with("//") ? Destination::outside : Destination::local;
}

std::string attributeUrl(std::string_view url) {
  return templates::EscapeText(http::percentEncode(trimmed(url), keepInUrl));
}

}  // namespace platform::markdown
