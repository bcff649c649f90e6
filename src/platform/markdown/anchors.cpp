#include "platform/markdown/anchors.h"

#include <cstdint>

#include "platform/ascii.h"

namespace platform::markdown {

namespace {

constexpr std::size_t kMaxSlugBytes = 64;

// Latin-1's letters U+00C0 to U+017F as lower-case ASCII: "*" for the few that fold to two
// letters (see twoLetters), " " for the two signs among them (× and ÷).
constexpr std::string_view kLatinFolds =
    "aaaaaa*ceeeeiiiidnooooo ouuuuy**aaaaaa*ceeeeiiiidnooooo ouuuuy*y"  // U+00C0
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii**jjkkkllllllllll"
    "nnnnnnnnnoooooo**rrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";  // to U+017F

constexpr std::string_view twoLetters(std::uint32_t code) {
  switch (code) {
    case 0xC6:
    case 0xE6:
      return "ae";
    case 0xDE:
    case 0xFE:
      return "th";
    case 0xDF:
      return "ss";
    case 0x132:
    case 0x133:
      return "ij";
    case 0x152:
    case 0x153:
      return "oe";
    default:
      return "";
  }
}

// The code point of the UTF-8 sequence at text[at], and its length; a malformed byte is U+FFFD
// of length 1.
std::pair<std::uint32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  if (length == 1) return {lead, 1};
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  return {code, length};
}

}  // namespace

std::string slug(std::string_view text) {
  std::string out;
  bool gap = false;  // words were separated since the last letter written
  auto add = [&](std::string_view letters) {
    if (gap && !out.empty()) out += '-';
    gap = false;
    out += letters;
  };
  for (std::size_t at = 0; at < text.size() && out.size() < kMaxSlugBytes;) {
    auto [code, length] = decode(text, at);
    at += length;
    if (code < 0x80) {
      char c = static_cast<char>(code);
      if (asciiIsAlnum(c)) {
        char lower = asciiLower(c);
        add(std::string_view(&lower, 1));
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '-' || c == '_') {
        gap = true;
      }
    } else if (code >= 0xC0 && code < 0xC0 + kLatinFolds.size()) {
      char folded = kLatinFolds[code - 0xC0];
      if (folded == '*') {
        add(twoLetters(code));
      } else if (folded == ' ') {
        gap = true;
      } else {
        add(std::string_view(&folded, 1));
      }
    }
  }
  if (out.size() > kMaxSlugBytes) out.resize(kMaxSlugBytes);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "section" : out;
}

std::string Anchors::next(std::string_view text) {
  std::string base = slug(text);
  std::string anchor = base;
  if (given_.contains(anchor)) {
    int& n = nextSuffix_[base];
    do anchor = base + "-" + std::to_string(++n);
    while (given_.contains(anchor));
  }
  given_.insert(anchor);
  return anchor;
}

}  // namespace platform::markdown
