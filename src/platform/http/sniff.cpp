#include "platform/http/sniff.h"

#include <cstdint>

#include "platform/ascii.h"

namespace platform::http {

namespace {

using namespace std::string_view_literals;

constexpr std::size_t sniffLength = 512;

// How a signature treats the start of the data and the letters in it.
enum class Form {
  binary,  // compared byte for byte at the start
  markup,  // leading whitespace skipped
  tag,     // leading whitespace skipped, letters in any case, then a space or ">"
};

struct Signature {
  std::string_view type;
  std::string_view pattern;
  Form form = Form::binary;
  std::string_view mask = {};                 // 0x00 marks a byte that may be anything
  bool (*check)(std::string_view) = nullptr;  // a signature that must be parsed, not compared
};

bool isMp4(std::string_view data);
bool isWebm(std::string_view data);

// "RIFF", a four-byte size, then the form type.
constexpr std::string_view riffMask = "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv;
constexpr std::string_view html = "text/html; charset=utf-8";

// In the order browsers try them; the first match wins.
constexpr Signature signatures[] = {
    {html, "<!DOCTYPE HTML", Form::tag},
    {html, "<HTML", Form::tag},
    {html, "<HEAD", Form::tag},
    {html, "<SCRIPT", Form::tag},
    {html, "<IFRAME", Form::tag},
    {html, "<H1", Form::tag},
    {html, "<DIV", Form::tag},
    {html, "<FONT", Form::tag},
    {html, "<TABLE", Form::tag},
    {html, "<A", Form::tag},
    {html, "<STYLE", Form::tag},
    {html, "<TITLE", Form::tag},
    {html, "<B", Form::tag},
    {html, "<BODY", Form::tag},
    {html, "<BR", Form::tag},
    {html, "<P", Form::tag},
    {html, "<!--", Form::tag},
    {"text/xml; charset=utf-8", "<?xml", Form::markup},
    {"application/pdf", "%PDF-"},
    {"application/postscript", "%!PS-Adobe-"},
    // A byte-order mark counts only with at least one character after it.
    {"text/plain; charset=utf-16be", "\xFE\xFF\0\0"sv, Form::binary, "\xFF\xFF\0\0"sv},
    {"text/plain; charset=utf-16le", "\xFF\xFE\0\0"sv, Form::binary, "\xFF\xFF\0\0"sv},
    {"text/plain; charset=utf-8", "\xEF\xBB\xBF\0"sv, Form::binary, "\xFF\xFF\xFF\0"sv},

    {"image/x-icon", "\0\0\x01\0"sv},
    {"image/x-icon", "\0\0\x02\0"sv},
    {"image/bmp", "BM"},
    {"image/gif", "GIF87a"},
    {"image/gif", "GIF89a"},
    {"image/webp", "RIFF\0\0\0\0WEBPVP"sv, Form::binary, riffMask},
    {"image/png", "\x89PNG\r\n\x1A\n"},
    {"image/jpeg", "\xFF\xD8\xFF"},

    {"audio/basic", ".snd"},
    {"audio/aiff", "FORM\0\0\0\0AIFF"sv, Form::binary, riffMask.substr(0, 12)},
    {"audio/mpeg", "ID3"},
    {"application/ogg", "OggS\0"sv},
    {"audio/midi", "MThd\0\0\0\x06"sv},
    {"video/avi", "RIFF\0\0\0\0AVI "sv, Form::binary, riffMask.substr(0, 12)},
    {"audio/wave", "RIFF\0\0\0\0WAVE"sv, Form::binary, riffMask.substr(0, 12)},
    {"video/mp4", {}, Form::binary, {}, isMp4},
    {"video/webm", {}, Form::binary, {}, isWebm},

    {"font/ttf", "\0\x01\0\0"sv},
    {"font/otf", "OTTO"},
    {"font/collection", "ttcf"},
    {"font/woff", "wOFF"},
    {"font/woff2", "wOF2"},

    {"application/x-gzip", "\x1F\x8B\x08"},
    {"application/zip", "PK\x03\x04"},
    {"application/x-rar-compressed", "Rar!\x1A\x07\0"sv},
    {"application/x-rar-compressed", "Rar!\x1A\x07\x01\0"sv},
    {"application/wasm", "\0asm"sv},
};

bool isWhitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Control bytes that text does not contain (tab, newlines, form feed and escape are text).
bool isBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

bool matches(const Signature& s, std::string_view data) {
  if (s.check != nullptr) return s.check(data);
  if (s.form != Form::binary) {
    while (!data.empty() && isWhitespace(data.front())) data.remove_prefix(1);
  }
  if (data.size() < s.pattern.size()) return false;
  for (std::size_t i = 0; i < s.pattern.size(); ++i) {
    if (!s.mask.empty() && s.mask[i] == '\0') continue;
    bool same = s.form == Form::tag ? asciiLower(data[i]) == asciiLower(s.pattern[i])
                                    : data[i] == s.pattern[i];
    if (!same) return false;
  }
  if (s.form != Form::tag) return true;
  return data.size() > s.pattern.size() &&
         (data[s.pattern.size()] == ' ' || data[s.pattern.size()] == '>');
}

std::uint32_t bigEndian32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (unsigned char c : bytes.substr(0, 4)) value = value << 8 | c;
  return value;
}

// An ISO media file: an "ftyp" box whose major or a compatible brand begins with "mp4".
bool isMp4(std::string_view data) {
  if (data.size() < 12) return false;
  std::size_t boxSize = bigEndian32(data);
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  // Brands are four bytes each; the four after the major brand are its version.
  for (std::size_t at = 16; at < boxSize; at += 4) {
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// The length in bytes of the EBML variable-size integer that begins with byte first.
std::size_t vintLength(unsigned char first) {
  std::size_t length = 1;
  for (unsigned mask = 0x80; length < 8 && (first & mask) == 0; mask >>= 1) ++length;
  return length;
}

// An EBML file whose DocType element, within the first 38 bytes, says "webm".
bool isWebm(std::string_view data) {
  if (!data.starts_with("\x1A\x45\xDF\xA3"sv)) return false;
  for (std::size_t at = 4; at + 1 < data.size() && at < 38; ++at) {
    if (data.substr(at, 2) != "\x42\x82"sv) continue;
    std::size_t value = at + 2;
    if (value >= data.size()) return false;
    value += vintLength(static_cast<unsigned char>(data[value]));
    // A size field longer than the data that is left: the data ends inside the element.
    if (value > data.size()) return false;
    // The value may be preceded by zero bytes of padding.
    while (value < data.size() && data[value] == '\0') ++value;
    if (data.substr(value).starts_with("webm")) return true;
  }
  return false;
}

}  // namespace

std::string_view detectContentType(std::string_view data) {
  data = data.substr(0, sniffLength);
  for (const Signature& s : signatures) {
    if (matches(s, data)) return s.type;
  }
  for (unsigned char c : data) {
    if (isBinary(c)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace platform::http
