// Percent-escapes: the "%" and two hexadecimal digits that stand for one byte in URLs and forms.
#pragma once

#include <string>
#include <string_view>

namespace platform::http {

// The value of a hexadecimal digit, or -1 for any other character.
int hexValue(char c);

// s with every byte that keep refuses written as "%" and two hexadecimal digits, upper case
// unless lowerCase.
std::string percentEncode(std::string_view s, bool (*keep)(unsigned char), bool lowerCase = false);

}  // namespace platform::http
