// What a page's HTML holds, as the tests pick it out.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Every match of pattern's first group in text, in order.
std::vector<std::string> allOf(const std::string& text, const std::string& pattern);

}  // namespace test_support
