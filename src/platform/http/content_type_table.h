// The Content-Type of a file the site serves, from its name's extension: a fixed table of the
// web's types, so what a file is served as never depends on the machine's own type lists.
#pragma once

#include <string_view>

namespace platform::http {

// The extension of the last segment of path, after its last ".", without the dot and as
// written ("CSS" stays "CSS"); "" when the name has none or is only a dot-name (".profile").
std::string_view extensionOf(std::string_view path);

// The Content-Type for a file named path, by its extension in any case ("style.CSS" is
// "text/css; charset=utf-8"); text types carry "; charset=utf-8"; "application/octet-stream"
// for an extension not in the table or none.
std::string_view contentTypeForPath(std::string_view path);

}  // namespace platform::http
