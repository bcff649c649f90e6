#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {
namespace {

using namespace std::string_view_literals;

TEST(Ascii, EachTrimRemovesOnlyItsOwnBytesAtEitherEnd) {
  struct Case {
    std::string_view in;
    std::string_view optionalWhitespace, asciiWhitespace, spaces;
  };
  // Bytes from 0x80 up (a no-break space, a next-line control, UTF-8) are never white space.
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {"a", "a", "a", "a"},
      {"   ", "", "", ""},
      {" \t a b \t ", "a b", "a b", "\t a b \t"},
      {"\r\n a \r\n", "\r\n a \r\n", "a", "\r\n a \r\n"},
      {"\t\r\n", "\r\n", "", "\t\r\n"},
      {" a\0 "sv, "a\0"sv, "a\0"sv, "a\0"sv},
      {"\v\fa\f\v", "\v\fa\f\v", "\v\fa\f\v", "\v\fa\f\v"},
      {"\xA0 x \xA0", "\xA0 x \xA0", "\xA0 x \xA0", "\xA0 x \xA0"},
      {" \x85x\x85 ", "\x85x\x85", "\x85x\x85", "\x85x\x85"},
      {" \xC3\xA9\t", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9\t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimOptionalWhitespace(c.in), c.optionalWhitespace) << c.in;
    EXPECT_EQ(trimAsciiWhitespace(c.in), c.asciiWhitespace) << c.in;
    EXPECT_EQ(trimSpaces(c.in), c.spaces) << c.in;
  }
}

TEST(Ascii, FoldingIgnoresTheCaseOfAsciiLettersAlone) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"Content-Type", "content-TYPE", true},
      {"abc", "abcd", false},
      {"a-z", "A-Z", true},
      {"@[`{", "`{@[", false},           // the bytes beside the letters do not fold
      {"\xE9", "\xC9", false},           // Latin-1 e and E with an acute accent
      {"\xC3\xA9", "\xC3\x89", false},   // the same in UTF-8
      {"x\xC3\xA9", "X\xC3\xA9", true},  // an ASCII letter beside them still folds
      {"\xFF", "\xDF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(asciiEqualFold(c.a, c.b), c.equal) << c.a << " " << c.b;
  EXPECT_EQ(asciiLowerCase("MiXeD \xC3\x89\xC9 09"), "mixed \xC3\x89\xC9 09");
}

TEST(Ascii, OnlyAsciiLettersAndDigitsAreAlphanumeric) {
  const std::string_view alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    EXPECT_EQ(asciiIsAlnum(c), alnum.find(c) != std::string_view::npos) << byte;
  }
}

}  // namespace
}  // namespace platform
