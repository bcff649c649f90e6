/*
 * Collects the first group of each match through a regex iterator; a pattern without a group gives
 * empty strings.
 */
#include "support/matches.h"

#include <regex>

namespace test_support {

std::vector<std::string> allOf(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    found.push_back((*it)[1]);
  return found;
}

}  // namespace test_support
