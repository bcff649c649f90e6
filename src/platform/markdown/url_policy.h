// Where a link or image in a page may point: pages of this site, and other sites only through
// http:, https: and mailto:. Every other scheme (javascript:, data:, vbscript:, ...) is refused.
#pragma once

#include <string>
#include <string_view>

namespace platform::markdown {

enum class Destination {
  refused,  // a scheme a page may not use, or a URL with control characters
  local,    // a path or a #fragment of this site
  outside,  // another site: http:, https:, mailto:, or a network path ("//host/...")
};

// Where url (as the parser decoded it: entities and escapes resolved) leads. Spaces at either
// end are ignored, as browsers ignore them.
Destination destinationOf(std::string_view url);

// url for a quoted href or src attribute: without the spaces at either end, bytes outside the
// URL syntax percent-encoded, "&" escaped.
std::string attributeUrl(std::string_view url);

}  // namespace platform::markdown
