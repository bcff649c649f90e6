/*
 * Parses a header value by consuming a view from the front. The text before the first ";" is
 * checked as a type; then a loop takes one parameter per round, with the small take and skip
 * helpers each moving the same view past what they read. The first error ends the parse, so a
 * caller gets either the whole result or none of it.
 */
#include "platform/http/media_type.h"

#include <utility>

#include "platform/ascii.h"

namespace platform::http {
namespace {

bool isTokenChar(char c) {
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned, they fail the second.
  if (c <= ' ' || c >= 0x7f) return false;  // controls, space and bytes beyond ASCII
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void skipSpace(std::string_view& s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
}

// Takes the leading token off s.
std::string_view takeToken(std::string_view& s) {
  // May take nothing and leave s as it was, so callers check for an empty token. The token views
  // the original text, not a copy.
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// Takes a quoted string off s (which starts with its opening quote). A backslash escapes only
// a quote or a backslash; any other stays, so Windows paths in filenames survive.
Result<std::string> takeQuoted(std::string_view& s) {
  std::string value;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return value;
    }
    // For a\"b the value is a"b, while C:\dir keeps its backslash. A backslash as the very last
    // byte is added as it is, and the string then fails as unterminated.
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) c = s[++i];
    value += c;
  }
  return std::unexpected(Error("mime: invalid media parameter"));
}

Error checkType(std::string_view type) {
  std::string_view rest = type;
  if (takeToken(rest).empty()) return Error("mime: no media type");
  // A lone token is enough, which lets a Content-Disposition value such as "form-data" through.
  if (rest.empty()) return {};
  if (rest.front() != '/') return Error("mime: expected slash after first token");
  rest.remove_prefix(1);
  if (takeToken(rest).empty()) return Error("mime: expected token after slash");
  if (!rest.empty()) return Error("mime: unexpected content after media subtype");
  return {};
}

}  // namespace

// A parameter sent as name="" can't be told from an absent one here; look in params where that
// matters.
std::string MediaType::param(std::string_view name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

Result<MediaType> parseMediaType(std::string_view text) {
  std::size_t semicolon = text.find(';');
  std::string_view type = trimAsciiWhitespace(text.substr(0, semicolon));
  if (Error error = checkType(type)) return std::unexpected(error);

  MediaType media{asciiLowerCase(type), {}};
  // The view keeps its ";", because the loop expects one before every parameter.
  std::string_view rest = semicolon == std::string_view::npos ? "" : text.substr(semicolon);
  const Error invalid("mime: invalid media parameter");
  while (true) {
    skipSpace(rest);
    if (rest.empty()) break;
    // Also catches leftovers after a value: in "name=a b" the token ends at the space, and "b" is
    // then no ";".
    if (rest.front() != ';') return std::unexpected(invalid);
    rest.remove_prefix(1);
    skipSpace(rest);
    if (rest.empty()) break;  // a trailing ";" is tolerated
    std::string name = asciiLowerCase(takeToken(rest));
    skipSpace(rest);
    if (name.empty() || rest.empty() || rest.front() != '=') return std::unexpected(invalid);
    rest.remove_prefix(1);
    skipSpace(rest);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      Result<std::string> quoted = takeQuoted(rest);
      if (!quoted) return std::unexpected(quoted.error());
      value = std::move(*quoted);
    } else {
      value = takeToken(rest);
      if (value.empty()) return std::unexpected(invalid);
    }
    // Names are already lower case here, so "Name=a; name=b" is a duplicate and fails rather than
    // one value silently winning.
    if (!media.params.emplace(std::move(name), std::move(value)).second)
      return std::unexpected(Error("mime: duplicate parameter name"));
  }
  return media;
}

}  // namespace platform::http
