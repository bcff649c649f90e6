#include "platform/dotenv/dotenv.h"

#include <cstdlib>
#include <map>
#include <optional>

#include "platform/ascii.h"
#include "platform/fs/file.h"

namespace platform::dotenv {
namespace {

constexpr std::size_t maxLineBytes = 65535;
// How many bytes references may bring into the values of a file in all: a short file whose
// lines each repeat the one before many times would otherwise fill memory.
constexpr std::size_t maxExpansionBytes = 1 << 20;
constexpr std::string_view exportPrefix = "export";
constexpr auto npos = std::string_view::npos;

// The settings parsed so far; expansion looks names up here, never in the process environment.
class Table {
 public:
  void set(std::string name, std::string value) {
    auto [it, inserted] = index_.try_emplace(name, values_.size());
    if (inserted)
      values_.emplace_back(std::move(name), std::move(value));
    else
      values_[it->second].second = std::move(value);
  }

  std::string_view get(std::string_view name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return {};
    return values_[it->second].second;
  }

  Values take() { return std::move(values_); }

 private:
  Values values_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// bytes as a message writes it: "1 MiB", "64 KiB", or "65535 bytes".
std::string sizeText(std::size_t bytes) {
  if (bytes > 0 && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes > 0 && bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

Error lineError(std::size_t number, std::string_view what) {
  return Error("line " + std::to_string(number) + ": " + std::string(what));
}

// Blank lines and comment lines; a CR is not blank, so a line holding one is a setting.
bool isSkipped(std::string_view line) {
  std::size_t first = line.find_first_not_of(" \t\n");
  return first == npos || line[first] == '#';
}

std::size_t count(std::string_view text, char c) {
  std::size_t n = 0;
  for (char x : text) n += x == c;
  return n;
}

// Cuts the comment off an assignment line: a "#" is kept while a lone quote before it is still
// open, and a segment that closes a quote is kept with it.
std::string withoutComment(std::string_view line) {
  if (line.find('#') == npos) return std::string(line);
  std::string kept;
  bool anyKept = false;
  bool quoteOpen = false;
  for (std::size_t start = 0;;) {
    std::size_t end = line.find('#', start);
    std::string_view segment = line.substr(start, end == npos ? npos : end - start);
    bool closesQuote = false;
    if (count(segment, '"') == 1 || count(segment, '\'') == 1) {
      quoteOpen = !quoteOpen;
      closesQuote = !quoteOpen;
    }
    if (closesQuote || !anyKept || quoteOpen) {
      if (anyKept) kept += '#';
      kept += segment;
      anyKept = true;
    }
    if (end == npos) return kept;
    start = end + 1;
  }
}

// The first "=", unless a ":" comes before it.
std::size_t separatorOf(std::string_view line) {
  std::size_t equals = line.find('=');
  std::size_t colon = line.find(':');
  return colon < equals ? colon : equals;
}

std::string_view keyOf(std::string_view text) {
  if (text.starts_with(exportPrefix)) text.remove_prefix(exportPrefix.size());
  return trimSpaces(text);
}

// First backslash pass: "\n" and "\r" become LF and CR; every other pair is left for the second.
std::string lineBreakEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else {
      out += '\\';
      out += next;
    }
  }
  return out;
}

// Second backslash pass: a backslash makes the next character literal, except before "$",
// which expansion treats as an escaped reference.
std::string literalEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '$') ++i;
    out += text[i];
  }
  return out;
}

bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Replaces each reference: an optional backslash, "$", an optional "(", an optional "{", an
// optional upper-case name and an optional "}", the longest such text at each point. The values
// referred to take from room; nothing when they need more than is left.
std::optional<std::string> expand(std::string_view text, const Table& table, std::size_t& room) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool escaped = text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '$';
    std::size_t dollar = escaped ? i + 1 : i;
    if (text[dollar] != '$') {
      out += text[i++];
      continue;
    }
    std::size_t end = dollar + 1;
    if (end < text.size() && text[end] == '(') ++end;
    if (end < text.size() && text[end] == '{') ++end;
    std::size_t nameStart = end;
    while (end < text.size() && isNameChar(text[end])) ++end;
    std::string_view name = text.substr(nameStart, end - nameStart);
    if (end < text.size() && text[end] == '}') ++end;

    if (escaped) {
      out += text.substr(dollar, end - dollar);
    } else if (name.empty()) {
      out += text.substr(i, end - i);
    } else {
      std::string_view referenced = table.get(name);
      if (referenced.size() > room) return std::nullopt;
      room -= referenced.size();
      out += referenced;
    }
    i = end;
  }
  return out;
}

// The value of a setting; nothing when its references need more than room (see expand).
std::optional<std::string> valueOf(std::string_view raw, const Table& table, std::size_t& room) {
  std::string_view value = trimSpaces(raw);
  if (value.size() <= 1) return std::string(value);
  std::string_view inner = value.substr(1, value.size() - 2);
  if (value.front() == '\'' && value.back() == '\'') return std::string(inner);
  if (value.front() == '"' && value.back() == '"')
    return expand(literalEscapes(lineBreakEscapes(inner)), table, room);
  return expand(value, table, room);
}

// The environment cannot hold an empty name, a name with "=", or a NUL in either part.
bool isSettable(const std::string& name, const std::string& value) {
  return !name.empty() && name.find('=') == npos && name.find('\0') == npos &&
         value.find('\0') == npos;
}

}  // namespace

Result<Values> parse(std::string_view content) {
  Table table;
  std::size_t room = maxExpansionBytes;
  for (std::size_t number = 1; !content.empty(); ++number) {
    std::size_t lf = content.find('\n');
    std::string_view line = content.substr(0, lf);
    content.remove_prefix(lf == npos ? content.size() : lf + 1);

    if (line.size() > maxLineBytes)
      return std::unexpected(lineError(number, "longer than " + sizeText(maxLineBytes)));
    // One CR before the LF, or at the end of the file; any other CR is part of the line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (isSkipped(line)) continue;

    std::string assignment = withoutComment(line);
    std::size_t separator = separatorOf(assignment);
    if (separator == npos) return std::unexpected(lineError(number, "no separator"));
    std::string_view text = assignment;
    std::optional<std::string> value = valueOf(text.substr(separator + 1), table, room);
    if (!value)
      return std::unexpected(lineError(
          number, "references bring over " + sizeText(maxExpansionBytes) + " into the values"));
    table.set(std::string(keyOf(text.substr(0, separator))), std::move(*value));
  }
  return table.take();
}

Error load(const std::string& path) {
  Result<std::string> content = readFile(path);
  if (!content) return content.error();
  Result<Values> values = parse(*content);
  if (!values) return Error(path + ": " + values.error().text());

  // Names are unique in values, so not overwriting leaves exactly the variables that were
  // present before the load, including those set to the empty string.
  for (const auto& [name, value] : *values)
    if (isSettable(name, value)) ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0);
  return Error();
}

}  // namespace platform::dotenv
