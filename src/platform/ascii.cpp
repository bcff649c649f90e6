/*
 * Folds case and trims text by byte value; the two public trims share trimSet and differ only in
 * the set they pass, and the views they return point into the caller's text.
 */
#include "platform/ascii.h"

#include <algorithm>

namespace platform {
namespace {

// s without the bytes of set at either end.
std::string_view trimSet(std::string_view s, std::string_view set) {
  std::size_t first = s.find_first_not_of(set);
  // Empty or all-trimmed text ends here; otherwise " ab " gives first 1, last 2, so length 2.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(set) - first + 1);
}

}  // namespace

std::string asciiLowerCase(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = asciiLower(c);
  return lower;
}

bool asciiEqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string_view trimAsciiWhitespace(std::string_view s) { return trimSet(s, " \t\r\n"); }

std::string_view trimSpaces(std::string_view s) { return trimSet(s, " "); }

}  // namespace platform
