// The upload name rule: letters, digits, "-" and "_", then one "." before an extension that
// uploads may have (png, jpg, pdf, ...). No such name starts with a dot or holds a "/", so the
// store keeps every upload inside its folder, and none can be taken for a page's title.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace model {

// The longest name an upload may have.
inline constexpr std::size_t maxUploadNameBytes = 100;

// True when name follows the rule, its extension in lower case and one uploads may have.
bool IsUploadName(std::string_view name);

// What follows the name's last ".", or "" when it has none.
std::string_view UploadExtension(std::string_view name);

// The name a file the client sent as filename gets by default: its last path segment, the
// extension in lower case, every run of other characters in the rest turned into one "-" (a
// name left empty becomes "file"), cut to maxUploadNameBytes. "My Garden (2).JPG" becomes
// "My-Garden-2.jpg"; the result follows the rule when the extension is one uploads may have.
std::string CleanUploadName(std::string_view filename);

}  // namespace model
