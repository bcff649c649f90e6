// Percent-escapes: the "%" and two hexadecimal digits that stand for one byte in URLs and forms.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::http {

// The value of a hexadecimal digit, or -1 for any other character.
int hexValue(char c);

// s with every byte that keep refuses written as "%" and two hexadecimal digits, upper case
// unless lowerCase.
std::string percentEncode(std::string_view s, bool (*keep)(unsigned char), bool lowerCase = false);

// How "+" reads: as itself in a URL path, as a space in a query or form.
enum class Plus { literal, space };

// text with each "%" and two hexadecimal digits turned into its byte, or the error naming the
// first malformed escape: invalid URL escape "%zz".
Result<std::string> percentDecode(std::string_view text, Plus plus);

}  // namespace platform::http
