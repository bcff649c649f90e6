/*
 * Turns bytes into "%" escapes and back. The encoder can't fail and lets its caller's predicate
 * pick the bytes that stay as they are; the decoder gives up at the first malformed escape and
 * returns no partial text.
 */
#include "platform/http/escape.h"

namespace platform::http {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentEncode(std::string_view s, bool (*keep)(unsigned char), bool lowerCase) {
  const char* hex = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that a byte from 0x80 up still indexes hex within 0 to 15: 0xE9 becomes "%E9".
  for (unsigned char c : s) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

Result<std::string> percentDecode(std::string_view text, Plus plus) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus == Plus::space) {
      decoded += ' ';
    } else if (c != '%') {
      decoded += c;
    } else {
      // A digit past the end counts as -1, so a cut-off "%4" fails just as "%zz" does.
      int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0)
        return std::unexpected(
            Error("invalid URL escape \"" + std::string(text.substr(i, 3)) + "\""));
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return decoded;
}

}  // namespace platform::http
