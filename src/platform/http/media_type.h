// Media types as Content-Type and Content-Disposition carry them: "type/subtype; name=value".
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::http {

struct MediaType {
  std::string type;  // lower-cased, e.g. "multipart/form-data", or a single token ("form-data")
  std::map<std::string, std::string, std::less<>> params;  // names lower-cased, values as sent

  // The value of the parameter name (lower case), or the empty text when it is absent.
  std::string param(std::string_view name) const;
};

// Parses a media type and its parameters, with quoted-string values unquoted; the errors read
// "mime: no media type", "mime: expected slash after first token", "mime: invalid media
// parameter" and the like.
Result<MediaType> parseMediaType(std::string_view text);

}  // namespace platform::http
