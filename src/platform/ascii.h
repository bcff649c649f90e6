// ASCII case rules, as protocols and file formats use them: only A-Z and a-z change, whatever
// the locale says.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// s with A-Z made lower case.
std::string asciiLowerCase(std::string_view s);

// True when a and b differ at most in the case of ASCII letters.
bool asciiEqualFold(std::string_view a, std::string_view b);

}  // namespace platform
