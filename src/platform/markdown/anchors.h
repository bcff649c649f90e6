// Heading anchors: ids made from a heading's text, unique within one page.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace platform::markdown {

// Hands out the ids of one page's headings.
class Anchors {
 public:
  // An id for a heading with this text: its letters and digits, folded to lower-case ASCII
  // ("Über Straße" gives "uber-strasse"), words joined by "-", at most 64 bytes; "section" when
  // nothing is left. A repeated id gets "-1", "-2" and so on, skipping ids already given.
  std::string next(std::string_view text);

 private:
  std::set<std::string, std::less<>> given_;
  std::map<std::string, int, std::less<>> nextSuffix_;  // by slug, so repeats cost no search
};

// The id text's letters and digits make, before de-duplication (see Anchors::next).
std::string slug(std::string_view text);

}  // namespace platform::markdown
