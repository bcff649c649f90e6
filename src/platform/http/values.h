// Values: form fields in the order they were sent; a name may occur more than once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

using Values = std::vector<std::pair<std::string, std::string>>;

// The first value given for name, or nothing when the name is absent.
inline std::optional<std::string> firstValue(const Values& values, std::string_view name) {
  for (const auto& [key, value] : values)
    if (key == name) return value;
  return std::nullopt;
}

}  // namespace platform::http
