// Media types as Content-Type and Content-Disposition carry them. Properties: an error is one of
// the parser's own; a type and parameter names come out in lower case; and what was read, written
// again in upper case with spaces around every sign and every value quoted, reads back the same.
#include <cctype>
#include <string>
#include <string_view>

#include "platform/http/media_type.h"
#include "property.h"

namespace {

using platform::Result;
using platform::http::MediaType;
using platform::http::parseMediaType;

bool hasUpperCase(std::string_view text) {
  for (unsigned char c : text)
    if (std::isupper(c)) return true;
  return false;
}

std::string upperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string written(const MediaType& media) {
  std::string text = " " + upperCase(media.type) + " ";
  for (const auto& [name, value] : media.params)
    text += "; " + upperCase(name) + " = " + quoted(value) + " ";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<MediaType> media = parseMediaType(text);
  if (!media) {
    fuzz::require(media.error().text().starts_with("mime: "), "an error is the parser's own");
    return 0;
  }
  fuzz::require(!media->type.empty() && !hasUpperCase(media->type), "the type is in lower case");
  for (const auto& [name, value] : media->params)
    fuzz::require(!name.empty() && !hasUpperCase(name), "a parameter name is in lower case");

  Result<MediaType> reread = parseMediaType(written(*media));
  fuzz::require(reread && reread->type == media->type && reread->params == media->params,
                "what was read, written again, reads back the same");
  return 0;
}
