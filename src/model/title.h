// The title rule: a page title is one or more ASCII letters and digits. The routes take only
// such titles, and the store keeps its file names inside data/ by reading back only such names.
#pragma once

#include <algorithm>
#include <string_view>

#include "platform/ascii.h"

namespace model {

constexpr bool IsTitle(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, platform::asciiIsAlnum);
}

}  // namespace model
