/*
 * Folds case byte by byte through asciiLower, so digits, punctuation and the bytes of multi-byte
 * UTF-8 characters stay unchanged.
 */
#include "platform/ascii.h"

#include <algorithm>

namespace platform {

std::string asciiLowerCase(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = asciiLower(c);
  return lower;
}

bool asciiEqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace platform
