// ASCII character rules, as protocols and file formats use them: only A-Z, a-z and 0-9 are
// letters and digits, and only A-Z and a-z change case, whatever the locale says.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True for 0-9.
constexpr bool asciiIsDigit(char c) { return c >= '0' && c <= '9'; }

// True for 0-9 and a-f: hexadecimal digits as this system writes them.
constexpr bool asciiIsLowerHexDigit(char c) { return asciiIsDigit(c) || (c >= 'a' && c <= 'f'); }

// True for A-Z, a-z and 0-9.
constexpr bool asciiIsAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// s with A-Z made lower case.
std::string asciiLowerCase(std::string_view s);

// True when a and b differ at most in the case of ASCII letters.
bool asciiEqualFold(std::string_view a, std::string_view b);

// s without the spaces and tabs at either end (HTTP's optional whitespace).
constexpr std::string_view trimOptionalWhitespace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// s without the spaces, tabs, CRs and LFs at either end: the whitespace a media type may carry.
std::string_view trimAsciiWhitespace(std::string_view s);

// s without the spaces (and only spaces) at either end, as environment files trim keys and
// values.
std::string_view trimSpaces(std::string_view s);

}  // namespace platform
